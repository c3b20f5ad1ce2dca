#pragma once

#include <gtest/gtest.h>
#include <zstd.h>

#include <fstream>

#include "base/file.h"
#include "base/path.h"
#include "support/result.h"

namespace zarvick {

/// One frame, whose header declares its length unless `sized` is false.
inline std::string zstd_frame(std::string_view text, bool sized = true) {
  const std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_contentSizeFlag, sized);
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  std::string frame(ZSTD_compressBound(text.size()), '\0');
  frame.resize(ZSTD_compress2(context.get(), frame.data(), frame.size(), text.data(), text.size()));
  return frame;
}

/// Lines of ten bytes that hold their own number.
inline std::string numbered_lines(size_t count) {
  std::string text;
  for (size_t number = 0; number < count; ++number) text += fmt::format("{:9}\n", number);
  return text;
}

/// A test with a directory of its own, and in it the transcript `path`.
class TranscriptTest : public testing::Test {
 protected:
  std::string at(std::string_view name) const { return join_path(directory_.path(), name); }

  std::string write(std::string_view name, std::string_view bytes) const {
    const std::string file = at(name);
    must(create_directories(*parent_path(file)));
    must(write_file(file, bytes));
    return file;
  }

  void append(std::string_view bytes) const { std::ofstream(path, std::ios::app) << bytes; }

  /// Puts a new file in the transcript's place.
  void replace(std::string_view bytes) const { must(rename_file(write("new", bytes), path)); }

 private:
  TemporaryDirectory directory_ = must(TemporaryDirectory::create());

 protected:
  const std::string path = at("x.jsonl");
};

}  // namespace zarvick
