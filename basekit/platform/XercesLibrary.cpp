// XercesLibrary.cpp - starting and stopping the XML library under one lock and one count.
#include "basekit/platform/XercesLibrary.h"

#include <mutex>

#include <xercesc/util/PlatformUtils.hpp>

namespace bkit {
namespace platform {

namespace {

std::mutex sLibraryMutex;
int sLibraryUsers = 0;

}  // namespace

void StXercesLibrary::Start()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    if (sLibraryUsers == 0)
        xercesc::XMLPlatformUtils::Initialize();
    ++sLibraryUsers;
}

void StXercesLibrary::Stop()
{
    std::lock_guard<std::mutex> lock(sLibraryMutex);
    if (sLibraryUsers > 0 && --sLibraryUsers == 0)
        xercesc::XMLPlatformUtils::Terminate();
}

StXercesLibrary::StXercesLibrary()
{
    Start();
}

StXercesLibrary::~StXercesLibrary()
{
    Stop();
}

}  // namespace platform
}  // namespace bkit
