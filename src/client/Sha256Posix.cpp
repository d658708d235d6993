#include <dlfcn.h>
#include <nettle/sha2.h>
#include <nettle/version.h>

#include "Sha256.h"

// nettle 3.6 and later keep their functions under this name.
static_assert(NETTLE_VERSION_MAJOR == 3 && NETTLE_VERSION_MINOR >= 6, "libnettle.so.8 is nettle 3.6 or later");

namespace pxr::client {

namespace {

// nettle is loaded the first time a digest is asked for, not by every run
// of pxr: it is one library more to map at each start, with some 450
// symbols of its own for the dynamic loader to bind.
struct Nettle {
    decltype(&sha256_init) init = nullptr;
    decltype(&sha256_update) update = nullptr;
    decltype(&sha256_digest) digest = nullptr;
};

// Why nettle could not be had, once LoadNettle has failed.
std::string& LoadFailure() {
    static std::string why;
    return why;
}

const Nettle* LoadNettle() {
    static const Nettle* const loaded = []() -> const Nettle* {
        void* library = dlopen("libnettle.so.8", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* error = dlerror();
            LoadFailure() = error != nullptr ? error : "cannot load libnettle.so.8";
            return nullptr;
        }
        static Nettle nettle;
        nettle.init = reinterpret_cast<decltype(nettle.init)>(dlsym(library, "nettle_sha256_init"));
        nettle.update = reinterpret_cast<decltype(nettle.update)>(dlsym(library, "nettle_sha256_update"));
        nettle.digest = reinterpret_cast<decltype(nettle.digest)>(dlsym(library, "nettle_sha256_digest"));
        if (nettle.init == nullptr || nettle.update == nullptr || nettle.digest == nullptr) {
            LoadFailure() = "libnettle.so.8 has no SHA-256 functions";
            return nullptr;
        }
        return &nettle;
    }();
    return loaded;
}

}  // namespace

std::string Sha256::Unavailable() { return LoadNettle() == nullptr ? LoadFailure() : std::string(); }

// Without nettle there is no digest.
struct Sha256::State {
    const Nettle* nettle = LoadNettle();
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (state_->nettle != nullptr) state_->nettle->init(&state_->context);
}
Sha256::~Sha256() = default;

void Sha256::Add(const uint8_t* bytes, size_t count) {
    if (state_->nettle != nullptr) state_->nettle->update(&state_->context, count, bytes);
}

std::optional<std::array<uint8_t, 32>> Sha256::Finish() {
    if (state_->nettle == nullptr) return std::nullopt;
    std::array<uint8_t, 32> digest{};
    state_->nettle->digest(&state_->context, digest.size(), digest.data());
    return digest;
}

}  // namespace pxr::client
