/*
 * Keeps one desktop entry whose Exec line starts a given program at log-on. The path is turned
 * into its escaped Exec form, and that text is both what gets written and what the stored line is
 * compared with, so nothing here ever unescapes. Adding and removing both make this comparison
 * first and do nothing when the entry is already as wanted.
 */
#include "platform/shell/autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QString>

#include <cstdlib>

namespace platform {

namespace {

std::string configHome() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is passed over like an unset one, so the result doesn't depend on the
    // working directory.
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.config";
}

// The Exec line of the entry, or "" when there is none.
std::string readExec() {
    QFile f(QString::fromStdString(autostartFile()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    bool inEntry = false;
    while (!f.atEnd()) {
        QByteArray line = f.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.startsWith('[')) {
            // Each group header sets this anew, so an Exec line of another group is not taken.
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (inEntry && line.startsWith("Exec="))
            return line.mid(5).toStdString();
    }
    return {};
}

} // namespace

std::string autostartFile() {
    return configHome() + "/autostart/kepora.desktop";
}

std::string autostartExec(const std::string& programPath) {
    // A quoted argument: '"', '`', '$' and '\' escaped by a backslash; the
    // value's own escape rule doubles the backslashes once more, and '%'
    // (a field code) is written "%%".
    std::string quoted = "\"";
    for (char c : programPath) {
        switch (c) {
        case '\\':
            // Four backslashes reach the file: a\b is written "a\\\\b", while a$b becomes "a\\$b".
            quoted += "\\\\\\\\";
            break;
        case '"':
        case '`':
        case '$':
            quoted += "\\\\";
            quoted += c;
            break;
        case '%':
            quoted += "%%";
            break;
        case '\n':
            // A raw line break would end the Exec line early, and readExec reads a single line.
            quoted += "\\n";
            break;
        default:
            quoted += c;
        }
    }
    return quoted + "\"";
}

bool autostartNames(const std::string& programPath) {
    // The match is on exact text: the same path quoted differently, or followed by arguments,
    // counts as another program.
    return !programPath.empty() && readExec() == autostartExec(programPath);
}

bool addAutostart(const std::string& programPath) {
    if (autostartNames(programPath))
        return true;
    const QString path = QString::fromStdString(autostartFile());
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Kepora Telephone Answering\n"
                       "Comment=Answers the telephone and records messages\n"
                       "Exec=" +
                       autostartExec(programPath) +
                       "\n"
                       "Terminal=false\n"
                       "Categories=Network;Telephony;\n";
    f.write(text.data(), static_cast<qint64>(text.size()));
    // An earlier failed write makes commit return false and leaves the old entry in place, so the
    // result of write isn't needed.
    return f.commit();
}

bool removeAutostart(const std::string& programPath) {
    if (!autostartNames(programPath))
        return true;
    return QFile::remove(QString::fromStdString(autostartFile()));
}

} // namespace platform
