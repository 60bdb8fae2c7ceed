#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

void* OpenLibrary(const char* soname, const char* purpose, std::string& why) {
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    why =
        std::string("cannot load ") + soname + purpose + " (" + (error ? error : "not found") + ")";
  }
  return handle;
}

void* LibraryFunction(void* handle, const char* soname, const char* name, const char* purpose,
                      std::string& why) {
  void* to = dlsym(handle, name);
  if (!to) why = std::string("cannot load ") + soname + purpose + " (it has no " + name + ")";
  return to;
}

}  // namespace platform
