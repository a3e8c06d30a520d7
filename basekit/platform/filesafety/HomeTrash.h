// HomeTrash.h - where this user's home Trash folder is.
//
// Stack: layer 1 of the file-safety services (FileOps.h lists them). Stands
// on nothing of the stack; FileTrash.h and every layer above may stand on
// it.
//
// This file defines the one place that names the home Trash, for the moves
// to the Trash (FileTrash.h).
// Thread-safety: reads the environment only.
#pragma once

#include <string>

namespace bkit {

// The home Trash folder ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash);
// empty when neither is set to an absolute path.
std::string HomeTrashFolder();

}  // namespace bkit
