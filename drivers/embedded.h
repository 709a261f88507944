// The embedded driver texts, generated at build time (embed_texts.cmake).
#pragma once

#include <cstddef>

namespace qp::drivers::detail {

struct EmbeddedText {
    const char* name;           // file name without extension, in capitals
    const unsigned char* data;  // the file's bytes
    size_t size;
};

extern const EmbeddedText kEmbeddedTexts[];
extern const size_t kEmbeddedTextCount;

}  // namespace qp::drivers::detail
