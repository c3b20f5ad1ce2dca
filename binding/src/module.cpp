#include <napi.h>

namespace {

Napi::Object register_module(Napi::Env, Napi::Object exports) { return exports; }

}  // namespace

NODE_API_MODULE(zarvick, register_module)
