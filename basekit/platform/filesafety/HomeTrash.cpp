// HomeTrash.cpp - the home Trash folder, from the environment.
#include "basekit/platform/filesafety/HomeTrash.h"

#include <cstdlib>
#include <string>

namespace bkit {

std::string HomeTrashFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.local/share/Trash";
    return {};
}

}  // namespace bkit
