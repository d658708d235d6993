// A document's bytes read where they lie: the same bytes from memory, from
// a file held open and by its path, the end of the file, and a file that
// does not open said with the file library's code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ErrorCodes.h"
#include "Outcomes.h"
#include "pxr/host/Host.h"

namespace {

using pxr::host::Document;
using pxr::host::DocumentBytes;
using pxr::testkit::CodeOf;

TEST(DocumentBytes, TheSameBytesWhereverTheyLie) {
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    char path[] = "/tmp/pxr-document-XXXXXX";
    const int held = mkstemp(path);
    ASSERT_GE(held, 0);
    ASSERT_EQ(write(held, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(lseek(held, 17, SEEK_SET), 17);
    pxr::MemoryFile memory{bytes};

    const std::vector<std::pair<const char*, Document>> documents = {
        {"memory", Document{"", &memory}}, {"held", Document{"", nullptr, held}}, {"path", Document{path, nullptr}}};
    for (const auto& [name, document] : documents) {
        SCOPED_TRACE(name);
        DocumentBytes file;
        ASSERT_EQ(DocumentBytes::Open(document, &file), std::nullopt);
        int64_t size = 0;
        ASSERT_EQ(file.Size(&size), std::nullopt);
        EXPECT_EQ(size, 5000);
        std::vector<uint8_t> got(300);
        size_t count = 0;
        ASSERT_EQ(file.ReadAt(1000, got.data(), got.size(), &count), std::nullopt);
        EXPECT_EQ(count, got.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 1000));
        // Where the file ends, fewer come; past it, none.
        ASSERT_EQ(file.ReadAt(4900, got.data(), got.size(), &count), std::nullopt);
        EXPECT_EQ(count, 100u);
        ASSERT_EQ(file.ReadAt(6000, got.data(), got.size(), &count), std::nullopt);
        EXPECT_EQ(count, 0u);
    }
    // The held file is still open, where it was.
    EXPECT_EQ(lseek(held, 0, SEEK_CUR), 17);
    close(held);
    unlink(path);
}

TEST(DocumentBytes, AFileThatDoesNotOpenSaysWhy) {
    DocumentBytes file;
    EXPECT_EQ(CodeOf(DocumentBytes::Open(Document{"/nonexistent/a.pxr", nullptr}, &file)), errFileNotFound);
    EXPECT_EQ(CodeOf(DocumentBytes::Open(Document{"/tmp", nullptr}, &file)), errFileNotAFile);
    EXPECT_EQ(CodeOf(DocumentBytes::Open(Document{}, &file)), errFileBadName);
    size_t count = 1;
    uint8_t byte = 0;
    EXPECT_EQ(CodeOf(file.ReadAt(0, &byte, 1, &count)), errFileBadRef);
    EXPECT_EQ(count, 0u);
}

}  // namespace
