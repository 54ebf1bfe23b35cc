// The one QCoreApplication of the eventloop test program, made on first use
// and kept (reachable) until the program ends.
#pragma once

#include <QCoreApplication>

namespace testsupport {

inline QCoreApplication& qtApplication() {
    static int argc = 1;
    static char name[] = "test_platform_eventloop";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

} // namespace testsupport
