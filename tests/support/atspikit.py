"""AT-SPI look-ups the desktop end-to-end scripts share: a process's
application on the accessibility bus and its controls by accessible name."""
import pyatspi


def application(pid, name=None):
    """The accessible application of process pid (and of this name, if given)."""
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        a = desktop.getChildAtIndex(i)
        try:
            if a is not None and (name is None or a.name == name) and a.get_process_id() == pid:
                return a
        except Exception:
            continue
    return None


def find(node, name, role=None, depth=0):
    """The first node named `name` (or, for a callable, whose name it accepts)."""
    if node is None or depth > 12:
        return None
    try:
        named = name(node.name) if callable(name) else node.name == name
        if named and (role is None or node.getRoleName() == role):
            return node
        for i in range(node.childCount):
            hit = find(node.getChildAtIndex(i), name, role, depth + 1)
            if hit is not None:
                return hit
    except Exception:
        return None
    return None


def all_of(node, role, depth=0, found=None):
    """Every node of `role` at or below `node`, in tree order."""
    found = [] if found is None else found
    if node is None or depth > 12:
        return found
    try:
        if node.getRoleName() == role:
            found.append(node)
        for i in range(node.childCount):
            all_of(node.getChildAtIndex(i), role, depth + 1, found)
    except Exception:
        pass
    return found


def press(node):
    node.queryAction().doAction(0)


def extents(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def enabled(node):
    return node.getState().contains(pyatspi.STATE_ENABLED)
