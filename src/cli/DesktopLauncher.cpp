/*
 * Looks for the desktop program beside the running executable, then along PATH, and replaces this
 * process with the first that starts.
 */
#include "cli/DesktopLauncher.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillora {

namespace {

constexpr const char *desktopProgram = "quillora-desktop";

} // namespace

int execDesktopApp(char **argv)
{
    // With an error code given, a failed read does not throw, and PATH is tried.
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::string sibling = (self.parent_path() / desktopProgram).string();
        if (::access(sibling.c_str(), X_OK) == 0) {
            argv[0] = const_cast<char *>(sibling.c_str());
            ::execv(sibling.c_str(), argv);
        }
    }
    // Needed after a failed execv too: argv[0] would still point into sibling, which no longer
    // exists here.
    argv[0] = const_cast<char *>(desktopProgram);
    ::execvp(desktopProgram, argv);
    std::fprintf(stderr, "quillora: could not start %s: %s\n", desktopProgram, std::strerror(errno));
    return 1;
}

} // namespace quillora
