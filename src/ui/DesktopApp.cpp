#include "DesktopApp.h"

#include <QTextStream>

namespace quillora {

int runDesktopApp(int &, char **, const CommandLine &)
{
    QTextStream(stderr) << "quillora: the desktop app is not available in this build; try --help\n";
    return 2;
}

} // namespace quillora
