#include "platform/thread_name.h"

#include <pthread.h>

namespace vpnhost {

void setCurrentThreadName(const std::string& name) {
#if defined(__APPLE__)
    pthread_setname_np(name.c_str());
#else
    // Linux limits thread names to 15 bytes plus the terminator.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#endif
}

}  // namespace vpnhost
