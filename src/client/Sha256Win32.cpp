#include <windows.h>

#include <bcrypt.h>

#include <algorithm>

#include "Sha256.h"

namespace pxr::client {

// BCrypt's hash object; once a call has failed (out of memory, no such
// algorithm), there is no digest.
struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    State() {
        failed = !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
                 !BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    }
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

void Sha256::Add(const uint8_t* bytes, size_t count) {
    // BCrypt takes at most 4 GiB at a time.
    while (count > 0 && !state_->failed) {
        const auto piece = static_cast<ULONG>(std::min<size_t>(count, 1u << 30));
        state_->failed = !BCRYPT_SUCCESS(BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), piece, 0));
        bytes += piece;
        count -= piece;
    }
}

std::optional<std::array<uint8_t, 32>> Sha256::Finish() {
    std::array<uint8_t, 32> digest{};
    if (state_->failed ||
        !BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0)))
        return std::nullopt;
    return digest;
}

// BCrypt is part of every Windows pxr.exe runs on; a failure is told by Finish.
std::string Sha256::Unavailable() { return {}; }

}  // namespace pxr::client
