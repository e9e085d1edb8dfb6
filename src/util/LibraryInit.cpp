// What the library does when it is loaded into a process: it measures the host's standard-time
// offset once, so that every GMT time of the process rests on the same value.
//
// The original platform also started the library as an extension of its class library and
// registered the library's resources and classes with it, and ended that registration at
// unload. Nothing here corresponds to that registration, so load does the measurement alone
// and unload does nothing.
#include "util/ZUtil.h"

namespace {

// Stateless: its constructor runs once when the shared library is loaded.
struct LibraryLoad {
  LibraryLoad() { CZUtil::InitGMTToLocal(); }
};

const LibraryLoad kLibraryLoad;

}  // namespace
