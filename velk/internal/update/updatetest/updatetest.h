// Package updatetest helps test the update library and its callers: Ed25519
// keys and signatures, raw DEFLATE, patch and delta writers with fault
// switches, and trees written from a table and read back.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/update/delta.h"

namespace velk::update::updatetest {

// An Ed25519 key pair made from a random (or given) 32-byte seed.
struct KeyPair {
  std::array<uint8_t, 32> Seed{};
  std::array<uint8_t, 32> Public{};
  std::string PublicText;  // standard base64, 44 characters
};
KeyPair NewKeyPair();
KeyPair KeyPairFromSeed(const std::array<uint8_t, 32>& seed);
// The raw 64-byte signature of `message`.
std::string SignRaw(const KeyPair& key, std::string_view message);
// The signature of `message` as standard base64.
std::string Sign(const KeyPair& key, std::string_view message);
// The manifest's signature of a downloaded file: of its SHA-256 digest.
std::string SignFile(const KeyPair& key, std::string_view data);

// Raw DEFLATE of `data`.
std::string Deflate(std::string_view data, int level = 6);
std::string PutUvarint(uint64_t v);
std::string PutVarint(int64_t v);

// One control entry of a patch.
struct Control {
  uint64_t Add = 0;
  uint64_t Copy = 0;
  int64_t Seek = 0;
};
// A patch of the given control entries and streams, which need not agree
// with each other (streams short or long are how tests damage a patch).
std::string EncodePatch(const std::vector<Control>& controls, std::string_view diff, std::string_view extra);
// A valid patch from `old_data` to `new_data`: blocks that match at the same
// offset are added as differences, the rest is sent whole.
std::string MakePatch(std::string_view old_data, std::string_view new_data);
// The slow and obvious applier, the tests' reference: nullopt where the
// patch is damaged.
std::optional<std::string> ApplyPatchSlowly(std::string_view old_data, std::string_view patch, int64_t new_size);

// One entry of a delta file with its payload; `Entry.Data` is set from the
// payload's length unless `KeepData`.
struct DeltaPart {
  deltaEntry Entry;
  std::string Payload;
  bool KeepData = false;
};
// Faults a delta writer can put in.
struct DeltaFaults {
  std::optional<std::string> IndexText;     // in place of the index JSON
  std::optional<uint64_t> IndexLength;      // in place of the compressed index length
  std::string Trailing;                     // bytes after the last payload
  std::optional<std::string> Magic;         // in place of "velk delta 1\n"
};
std::string WriteDelta(const std::string& from, const std::string& version, const std::vector<DeltaPart>& parts,
                       const DeltaFaults& faults = {});

// A file, folder or link of a tree.
struct TreeEntry {
  std::string Path;
  char Kind = 'f';  // 'f' file, 'd' folder, 'l' link
  unsigned Mode = 0644;
  std::string Link;    // a link's target
  std::string Data;    // a file's bytes (when writing)
  std::string SHA256;  // a file's digest (when read back)
  friend bool operator==(const TreeEntry& a, const TreeEntry& b) {
    return a.Path == b.Path && a.Kind == b.Kind && a.Mode == b.Mode && a.Link == b.Link && a.SHA256 == b.SHA256;
  }
};
// For test failure messages: "path kind mode link sha256".
std::string Describe(const TreeEntry& e);
inline void PrintTo(const TreeEntry& e, std::ostream* os);
// Writes the entries into `dir` (created when missing); missing parent folders are made.
base::Error WriteTree(const std::string& dir, const std::vector<TreeEntry>& entries);
// Every entry below `dir`, sorted by path, files with their SHA-256 (Data left empty).
base::Result<std::vector<TreeEntry>> ReadTree(const std::string& dir);
// The links below `dir` that the system, following them, resolves to a place
// outside `dir` (paths relative to `dir`, sorted).
std::vector<std::string> LinksLeadingOut(const std::string& dir);
// The digests of files in entries written from a table, so they compare with ReadTree.
std::vector<TreeEntry> Digested(std::vector<TreeEntry> entries);

// A delta from the tree in `old_dir` to the tree in `new_dir`: files equal
// at the same path are copied, files at the same path patched, others sent whole.
base::Result<std::string> DeltaFromTrees(const std::string& old_dir, const std::string& new_dir,
                                         const std::string& from, const std::string& version);

// One entry of a tar archive as the tests write it, hostile ones included.
struct TarEntry {
  std::string Name;
  char Type = '0';  // '0' file, '5' folder, '2' symbolic link, '1' hard link, '3' character device
  unsigned Mode = 0644;
  std::string Link;  // a link's target
  std::string Data;  // a file's bytes
  // The size the header declares in place of the data's; no data is written then.
  std::optional<int64_t> Claimed;
};
// The gzip-compressed tar (ustar, with base-256 sizes past 8 GiB and a pax
// header before a name or link text longer than 100 bytes) of the entries.
std::string TarGz(const std::vector<TarEntry>& entries);
// Gzip of `data`.
std::string Gzip(std::string_view data);
// The archive of the tree in `dir`, each entry below `prefix` ("X.app").
base::Result<std::string> TarGzTree(const std::string& dir, const std::string& prefix);

inline void PrintTo(const TreeEntry& e, std::ostream* os) { *os << Describe(e); }

}  // namespace velk::update::updatetest
