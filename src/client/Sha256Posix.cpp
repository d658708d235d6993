#include <nettle/sha2.h>

#include "Sha256.h"

namespace pxr::client {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { sha256_init(&state_->context); }
Sha256::~Sha256() = default;

void Sha256::Add(const uint8_t* bytes, size_t count) { sha256_update(&state_->context, count, bytes); }

std::optional<std::array<uint8_t, 32>> Sha256::Finish() {
    std::array<uint8_t, 32> digest{};
    sha256_digest(&state_->context, digest.size(), digest.data());
    return digest;
}

}  // namespace pxr::client
