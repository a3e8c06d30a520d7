// XercesLibrary.h - one count of the XML library's start-ups for the whole process.
//
// This file defines StXercesLibrary, which keeps the XML library started for
// its scope. The library's own start and stop are counted but not guarded
// against two threads, and it must be stopped as often as it was started:
// every user in the process (the toolbox's XML parser and the bundle reader)
// starts it through here, so that one user's stop never pulls the library
// from under another, whatever thread each runs on. It uses no toolbox object
// and its statics are constant-initialised, so it serves from the first static
// initialiser on (the memory manager reads the bundle's information list while
// it is being built); the library then allocates with plain new and delete.
// Thread-safe.
#pragma once

namespace bkit {
namespace platform {

class StXercesLibrary {
public:
    // Starts the library unless it is started. Throws what the library throws
    // when it cannot start (an XMLException); the count is then unchanged.
    StXercesLibrary();
    // Stops the library when this was its last user.
    ~StXercesLibrary();
    StXercesLibrary(const StXercesLibrary&) = delete;
    StXercesLibrary& operator=(const StXercesLibrary&) = delete;

    // The same count without a scope, for users whose start and stop are two
    // calls (VXMLParser::Init and DeInit). Stop without a matching Start does
    // nothing.
    static void Start();
    static void Stop();
};

}  // namespace platform
}  // namespace bkit
