#include "host/system/stop_hook.h"

namespace tagspin::host {

StopHook stopHook;

}  // namespace tagspin::host
