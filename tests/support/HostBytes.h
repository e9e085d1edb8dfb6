// Test helpers that read, write and patch whole host files as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace dvrtest {

using Bytes = std::vector<uint8_t>;

// The whole file; empty when it cannot be read.
inline Bytes ReadHost(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  Bytes bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Replaces the file with `bytes`; a failed write fails the test.
inline void WriteHost(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Writes the low `size` bytes of `value`, little-endian, at `offset`, as far as the file reaches.
inline void Put(Bytes* file, int64_t offset, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) {
    if (offset + i >= 0 && offset + i < static_cast<int64_t>(file->size()))
      (*file)[static_cast<size_t>(offset + i)] = static_cast<uint8_t>(value >> (8 * i));
  }
}

}  // namespace dvrtest
