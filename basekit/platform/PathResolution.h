// PathResolution.h - where a POSIX path leads, told from its names and its links' texts alone.
//
// This file defines ResolvePathText, the one walk by which the toolbox turns
// a path it was given into the full path it leads to. The names are walked
// one at a time from a descriptor on the folder reached so far, as the
// kernel walks them, and each symbolic link met on the way is read and its
// text walked in turn. The result is spelled from those names and texts
// only, never from the name an open descriptor bears (/proc/self/fd): an
// item renamed between its opening and that read would lend the result its
// new name, a path the caller was never given, and whoever renamed it would
// steer the caller to act there. Each thread counts the names it walked,
// for the tests of what checking a path costs (GetWalkedNamesForTesting).
#pragma once

#include <cstdint>
#include <string>

namespace bkit {
namespace platform {

// Fills out with the full path that path leads to: "." and ".." and every
// link on the way resolved as the kernel resolves them (".." climbs from
// where the links led), repeated and final slashes gone but the root's. A
// relative text is read against the current folder (getcwd). The last name
// stays as given, a link there never followed, unless followLast or a final
// '/' asks for it: then its target is walked too, a dangling one to where it
// points. The answers are the kernel's (stat(2), realpath(3)) but for one
// thing: a missing name, unless mustExist, ends the walk with success, and
// it and the names below it are kept as spelled (what is made through them
// is made there). So a name below an item that is no folder, or such an
// item before a final '/', gives ENOTDIR; ".." below a missing name gives
// ENOENT (which folder it climbs from is not known); ELOOP past 40 links;
// ENAMETOOLONG for a text or a result of PATH_MAX bytes or more; or what
// opening a folder or reading a link on the way answered. Returns 0 or that
// errno; out is left as it was on failure. The cost follows the number of
// names and links, however deep the path.
int ResolvePathText(const char* path, bool followLast, bool mustExist, std::string& out);

// The names ResolvePathText walked on the calling thread so far (those of
// the texts it was given and of the links' texts it read, each once per time
// it was walked), for tests that check that what checks paths costs in step
// with their names, however deep they lie.
uint64_t GetWalkedNamesForTesting();

}  // namespace platform
}  // namespace bkit
