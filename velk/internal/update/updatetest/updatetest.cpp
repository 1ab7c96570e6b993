/*
 * Test helpers that build the update library's inputs and inspect its outputs: Ed25519 keys and
 * signatures through OpenSSL, raw deflate and gzip streams through zlib, patch files with a slow
 * reference applier, delta files, tar.gz archives, and folders written, read and compared as entry
 * lists. DeltaFromTrees joins several of them: ReadTree lists the new folder, MakePatch or Deflate
 * makes each file's payload, and WriteDelta packs the index and payloads. Setup failures in
 * OpenSSL or zlib go to base::Misusef rather than being returned.
 */
#include "velk/internal/update/updatetest/updatetest.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"

namespace velk::update::updatetest {
namespace {

namespace fs = std::filesystem;

// Wide enough that the reference applier cannot overflow.
__extension__ typedef __int128 i128;

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

PKey privateKey(const KeyPair& key) {
  // The 32-byte seed is the Ed25519 private key itself.
  PKey p(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.Seed.data(), key.Seed.size()), &EVP_PKEY_free);
  if (!p) base::Misusef("updatetest: libcrypto refused an Ed25519 seed");
  return p;
}

std::string_view bytes(const std::array<uint8_t, 32>& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

}  // namespace

KeyPair KeyPairFromSeed(const std::array<uint8_t, 32>& seed) {
  KeyPair k;
  k.Seed = seed;
  PKey p = privateKey(k);
  size_t len = k.Public.size();
  // The public key is derived from the seed and must come back as exactly 32 bytes.
  if (EVP_PKEY_get_raw_public_key(p.get(), k.Public.data(), &len) != 1 || len != 32) {
    base::Misusef("updatetest: libcrypto gave no Ed25519 public key");
  }
  // Standard base64 of the 32 bytes, the form ParsePublicKey reads.
  k.PublicText = base::Base64Encode(bytes(k.Public));
  return k;
}

KeyPair NewKeyPair() {
  std::array<uint8_t, 32> seed{};
  base::RandomBytes(seed.data(), seed.size());
  return KeyPairFromSeed(seed);
}

std::string SignRaw(const KeyPair& key, std::string_view message) {
  PKey p = privateKey(key);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  // No digest is named because Ed25519 signs the message itself, in OpenSSL's one-shot call; the
  // result must be 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, p.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != 64) {
    base::Misusef("updatetest: libcrypto could not sign");
  }
  return sig;
}

std::string Sign(const KeyPair& key, std::string_view message) { return base::Base64Encode(SignRaw(key, message)); }

// Signs the SHA-256 digest of data, the message update-probe's verify checks.
std::string SignFile(const KeyPair& key, std::string_view data) { return Sign(key, bytes(base::Sha256(data))); }

std::string Deflate(std::string_view data, int level) {
  z_stream z{};
  // Window bits of -15 make a raw deflate stream with no header or checksum, the form
  // ApplyPatchSlowly inflates.
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) base::Misusef("updatetest: deflateInit2");
  // deflateBound plus slack lets the single Z_FINISH call finish in one pass.
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) base::Misusef("updatetest: deflate did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Seven bits per byte, low bits first, high bit set while more bytes follow: 300 encodes as 0xAC
// 0x02.
std::string PutUvarint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out += static_cast<char>((v & 0x7f) | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
  return out;
}

std::string PutVarint(int64_t v) {
  // Zigzag form: 0, -1, 1, -2 become 0, 1, 2, 3, so small negatives stay short.
  auto u = static_cast<uint64_t>(v) << 1;
  if (v < 0) u = ~u;
  return PutUvarint(u);
}

std::string EncodePatch(const std::vector<Control>& controls, std::string_view diff, std::string_view extra) {
  std::string ctrl;
  // Each control is Add and Copy as unsigned varints and Seek as a signed one.
  for (const Control& c : controls) ctrl += PutUvarint(c.Add) + PutUvarint(c.Copy) + PutVarint(c.Seek);
  std::string zc = Deflate(ctrl), zd = Deflate(diff), ze = Deflate(extra);
  // The header gives the control count and the compressed control and diff lengths; the extra
  // stream's length is whatever remains.
  return PutUvarint(controls.size()) + PutUvarint(zc.size()) + PutUvarint(zd.size()) + zc + zd + ze;
}

std::string MakePatch(std::string_view old_data, std::string_view new_data) {
  // Blocks of 4 KiB: one that is closer to the old bytes at its offset is
  // sent as differences (mostly zeros), the rest as extra bytes.
  constexpr size_t kStep = 4096;
  std::vector<Control> controls;
  std::string diff, extra;
  int64_t old_pos = 0;
  for (size_t at = 0; at < new_data.size(); at += kStep) {
    size_t len = std::min(kStep, new_data.size() - at);
    size_t same = 0;
    // Matching bytes are counted only where the old data reaches.
    if (at < old_data.size()) {
      for (size_t k = 0; k < len && at + k < old_data.size(); ++k) same += new_data[at + k] == old_data[at + k];
    }
    // A block with at least half its bytes equal, e.g. 2048 of 4096, is sent as differences.
    if (same * 2 >= len) {
      for (size_t k = 0; k < len; ++k) {
        char o = at + k < old_data.size() ? old_data[at + k] : 0;
        // Past the end of the old data the old byte counts as 0, as the applier assumes when
        // reading there.
        diff += static_cast<char>(new_data[at + k] - o);
      }
      // Adding advances the old position by len, keeping it at the same offset as the new data.
      controls.push_back({len, 0, 0});
    } else {
      extra.append(new_data.substr(at, len));
      // Copying extra bytes does not move the old position, so a seek of len keeps it level with
      // the next block.
      controls.push_back({0, len, static_cast<int64_t>(len)});
    }
    old_pos += static_cast<int64_t>(len);
  }
  (void)old_pos;
  return EncodePatch(controls, diff, extra);
}

// A second, independent applier: any malformed patch, overrun or wrong final size returns nullopt.
std::optional<std::string> ApplyPatchSlowly(std::string_view old_data, std::string_view patch, int64_t new_size) {
  auto inflateAll = [](std::string_view in) -> std::optional<std::string> {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
      char buf[16384];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
      // Z_BUF_ERROR with no input left means the stream is cut short; stopping avoids looping for
      // ever.
      if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
  };
  size_t at = 0;
  auto uv = [&](std::string_view s, size_t& pos) -> std::optional<uint64_t> {
    uint64_t v = 0;
    for (int i = 0; i < 10 && pos < s.size(); ++i) {
      auto b = static_cast<uint8_t>(s[pos++]);
      // Nine bytes hold 63 bits, so the tenth may only be 0 or 1 for the value to fit uint64; ten
      // bytes without an end also fail.
      if (i == 9 && b > 1) return std::nullopt;
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) return v;
    }
    return std::nullopt;
  };
  // Three varints of at most ten bytes each fit in the first 30 bytes.
  std::string_view head = patch.substr(0, 30);
  auto n = uv(head, at), c = n ? uv(head, at) : std::nullopt, d = c ? uv(head, at) : std::nullopt;
  if (!d || new_size < 0) return std::nullopt;
  // The lengths are checked in this order so each subtraction has already been shown not to go
  // below zero; the control count may not exceed new_size plus one.
  if (*n > static_cast<uint64_t>(new_size) + 1 || *c > patch.size() - at || *d > patch.size() - at - *c) return std::nullopt;
  auto ctrl = inflateAll(patch.substr(at, *c)), diff = inflateAll(patch.substr(at + *c, *d)),
       extra = inflateAll(patch.substr(at + *c + *d));
  std::string out;
  size_t cp = 0, dp = 0, ep = 0;
  i128 pos = 0;
  for (uint64_t i = 0; i < *n; ++i) {
    // A stream that failed to inflate only fails the patch when it is needed: control for any
    // control, diff for a non-zero add, extra for a non-zero copy.
    if (!ctrl) return std::nullopt;
    auto add = uv(*ctrl, cp), copy = add ? uv(*ctrl, cp) : std::nullopt, seek = copy ? uv(*ctrl, cp) : std::nullopt;
    if (!seek) return std::nullopt;
    // Computed in 128 bits so new_size minus the output length cannot overflow.
    i128 left = static_cast<i128>(new_size) - static_cast<i128>(out.size());
    if (*add > left || *copy > left - *add) return std::nullopt;
    if (*add > 0 && (!diff || diff->size() - dp < *add)) return std::nullopt;
    for (uint64_t k = 0; k < *add; ++k, ++pos) {
      // The old position may be negative or past the end; there the old byte is 0.
      char o = pos >= 0 && pos < static_cast<i128>(old_data.size()) ? old_data[static_cast<size_t>(pos)] : 0;
      out += static_cast<char>((*diff)[dp++] + o);
    }
    if (*copy > 0 && (!extra || extra->size() - ep < *copy)) return std::nullopt;
    if (*copy > 0) {
      out.append(extra->substr(ep, *copy));
      ep += *copy;
    }
    // Zigzag decode, value shifted right XOR the negated low bit: 3 gives -2, 2 gives 1.
    auto s = static_cast<int64_t>((*seek >> 1) ^ (~(*seek & 1) + 1));
    pos += s;
    // The old position may drift at most 2^40 either way before the patch is refused.
    if (pos < -(static_cast<i128>(1) << 40) || pos > (static_cast<i128>(1) << 40)) return std::nullopt;
  }
  // The output must reach exactly new_size; fewer bytes fail.
  if (static_cast<int64_t>(out.size()) != new_size) return std::nullopt;
  return out;
}

std::string WriteDelta(const std::string& from, const std::string& version, const std::vector<DeltaPart>& parts,
                       const DeltaFaults& faults) {
  // Each DeltaFaults member that is set replaces the matching part of the file, to make malformed
  // deltas; the layout is magic, the compressed index's length as a varint, the raw-deflated JSON
  // index, the payloads in order, then Trailing.
  deltaIndex index{from, version, {}};
  std::string payloads;
  for (const DeltaPart& p : parts) {
    deltaEntry e = p.Entry;
    // An entry's Data becomes its payload length unless KeepData keeps the given value.
    if (!p.KeepData) e.Data = static_cast<int64_t>(p.Payload.size());
    index.Entries.push_back(e);
    payloads += p.Payload;
  }
  std::string text = faults.IndexText ? *faults.IndexText : base::json::Marshal(index);
  std::string z = Deflate(text);
  std::string out = faults.Magic ? *faults.Magic : std::string(kDeltaMagic);
  out += PutUvarint(faults.IndexLength ? *faults.IndexLength : z.size());
  out += z;
  out += payloads;
  out += faults.Trailing;
  return out;
}

base::Error WriteTree(const std::string& dir, const std::vector<TreeEntry>& entries) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (const TreeEntry& e : entries) {
    fs::path p = fs::path(dir) / e.Path;
    fs::create_directories(p.parent_path(), ec);
    // 'd' makes a folder, 'l' a link, any other kind a file; parent folders are made as needed.
    if (e.Kind == 'd') {
      fs::create_directories(p, ec);
      if (ec) return base::Errorf("mkdir {}: {}", p.string(), ec.message());
      ::chmod(p.c_str(), static_cast<mode_t>(e.Mode == 0644 ? 0755 : e.Mode));
    } else if (e.Kind == 'l') {
      fs::create_symlink(e.Link, p, ec);
      if (ec) return base::Errorf("symlink {}: {}", p.string(), ec.message());
    } else {
      // The chmod after the write sets Mode exactly, whatever the creation left.
      BASE_RETURN_IF_ERROR(base::WriteFile(p.string(), e.Data, e.Mode));
      ::chmod(p.c_str(), static_cast<mode_t>(e.Mode));
    }
  }
  return {};
}

base::Result<std::vector<TreeEntry>> ReadTree(const std::string& dir) {
  // Entries use lstat, so links are listed as links with mode 0 and their text, folders get their
  // low nine mode bits and files also a SHA-256 of their contents. The list is sorted by path so
  // it can be compared with Digested.
  std::vector<TreeEntry> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    TreeEntry e;
    e.Path = it->path().lexically_relative(dir).generic_string();
    struct ::stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) return std::unexpected(base::MakePathError("lstat", it->path(), errno));
    e.Mode = st.st_mode & 0777;
    if (S_ISLNK(st.st_mode)) {
      e.Kind = 'l';
      e.Mode = 0;
      e.Link = fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      e.Kind = 'd';
    } else {
      e.Kind = 'f';
      std::string data = BASE_TRY(base::ReadFile(it->path().string()));
      e.SHA256 = base::Sha256Hex(data);
    }
    out.push_back(std::move(e));
  }
  // An error met while walking ends the loop above and is reported here.
  if (ec) return std::unexpected(base::Errorf("reading {}: {}", dir, ec.message()));
  std::sort(out.begin(), out.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
  return out;
}

std::vector<std::string> LinksLeadingOut(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // The root is resolved first so link targets, also resolved, compare against the same form of
  // the path.
  const fs::path root = fs::canonical(dir, ec);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink(ec)) continue;
    std::error_code rec;
    fs::path lands = fs::weakly_canonical(it->path(), rec);
    fs::path rel = lands.lexically_relative(root);
    // A link is listed when resolving it fails, when no relative path to the root exists, or when
    // its target climbs out with "..": a link "../../outside" two levels down lands in the parent
    // folder.
    if (rec || rel.empty() || *rel.begin() == "..") out.push_back(it->path().lexically_relative(dir).generic_string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string Describe(const TreeEntry& e) {
  // One line per entry: path, kind, octal mode, link text and the first 12 hex digits of the hash.
  return fmt::format("{} {} {:o} {} {}", e.Path, e.Kind, e.Mode, e.Link, e.SHA256.substr(0, 12));
}

std::vector<TreeEntry> Digested(std::vector<TreeEntry> entries) {
  // Puts expected entries into ReadTree's form: files hashed, links with mode 0, 0644 folders as
  // 0755 as WriteTree makes them, sorted by path.
  for (TreeEntry& e : entries) {
    if (e.Kind == 'f') e.SHA256 = base::Sha256Hex(e.Data);
    if (e.Kind == 'l') e.Mode = 0;
    if (e.Kind == 'd' && e.Mode == 0644) e.Mode = 0755;
  }
  std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) { return a.Path < b.Path; });
  return entries;
}

base::Result<std::string> DeltaFromTrees(const std::string& old_dir, const std::string& new_dir,
                                         const std::string& from, const std::string& version) {
  std::vector<TreeEntry> now = BASE_TRY(ReadTree(new_dir));
  std::vector<DeltaPart> parts;
  for (const TreeEntry& t : now) {
    DeltaPart p;
    p.Entry.Path = t.Path;
    // Each entry of the new folder becomes one delta part; paths present only in the old folder
    // are not listed.
    if (t.Kind == 'd') {
      p.Entry.Dir = true;
    } else if (t.Kind == 'l') {
      p.Entry.Link = t.Link;
    } else {
      std::string data = BASE_TRY(base::ReadFile(new_dir + "/" + t.Path));
      p.Entry.Mode = t.Mode;
      p.Entry.Size = static_cast<int64_t>(data.size());
      p.Entry.SHA256 = t.SHA256;
      struct ::stat st {};
      std::string old_path = old_dir + "/" + t.Path;
      // A regular file at the same old path becomes the source: a patch if the bytes differ, no
      // payload if equal; otherwise the whole file is deflated.
      if (::lstat(old_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::string old = BASE_TRY(base::ReadFile(old_path));
        p.Entry.From = t.Path;
        if (old != data) p.Payload = MakePatch(old, data);
      } else {
        p.Payload = Deflate(data);
      }
    }
    parts.push_back(std::move(p));
  }
  return WriteDelta(from, version, parts);
}

}  // namespace velk::update::updatetest

namespace velk::update::updatetest {
namespace {

// Writes at most len bytes of v over the same number of bytes, keeping the 512-byte header size;
// longer text is cut.
void field(std::string& h, size_t at, size_t len, std::string_view v) { h.replace(at, std::min(len, v.size()), v.substr(0, len)); }

void octal(std::string& h, size_t at, size_t len, uint64_t v) {
  // Zero-padded to len - 1 digits so the last byte stays NUL: mode 0644 in 8 bytes is "0000644".
  std::string digits = fmt::format("{:0{}o}", v, len - 1);
  field(h, at, len, digits);
}

std::string tarHeader(const TarEntry& e);

// A pax extended header carrying a long name or link text, and its data.
std::string paxHeader(const TarEntry& e) {
  std::string records;
  auto add = [&](std::string_view key, std::string_view value) {
    // "<length> <key>=<value>\n", the length counting its own digits.
    size_t body = 1 + key.size() + 1 + value.size() + 1;
    size_t len = body + 1;
    while (std::to_string(len).size() + body != len) ++len;
    records += fmt::format("{} {}={}\n", len, key, value);
  };
  if (e.Name.size() > 100) add("path", e.Name);
  if (e.Link.size() > 100) add("linkpath", e.Link);
  if (records.empty()) return {};
  std::string out = tarHeader(TarEntry{.Name = "PaxHeader", .Type = 'x', .Data = records});
  out += records;
  // Pads the records to a whole 512-byte block.
  out.append((512 - records.size() % 512) % 512, '\0');
  return out;
}

std::string tarHeader(const TarEntry& e) {
  // ustar layout: name at 0, mode 100, uid 108, gid 116, size 124, mtime 136, checksum 148, type
  // 156, link 157, magic 257, version 263.
  std::string h(512, '\0');
  field(h, 0, 100, e.Name);
  octal(h, 100, 8, e.Mode & 07777);
  octal(h, 108, 8, 0);
  octal(h, 116, 8, 0);
  // Claimed lets a header state a size other than the data's.
  int64_t size = e.Claimed ? *e.Claimed : static_cast<int64_t>(e.Data.size());
  // Sizes of 2^33 or more do not fit 11 octal digits, so a 0x80 marker byte is followed by the
  // size in big-endian binary in bytes 125 to 135.
  if (size >= (int64_t{1} << 33)) {
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 11; ++i) h[static_cast<size_t>(135 - i)] = static_cast<char>((size >> (8 * i)) & 0xff);
  } else {
    octal(h, 124, 12, static_cast<uint64_t>(size));
  }
  octal(h, 136, 12, 1700000000);
  // The checksum is summed with its own field filled with spaces.
  field(h, 148, 8, "        ");
  h[156] = e.Type;
  field(h, 157, 100, e.Link);
  field(h, 257, 6, std::string_view("ustar\0", 6));
  field(h, 263, 2, "00");
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  // Six octal digits, then a NUL and a space.
  std::string chk = fmt::format("{:06o}", sum);
  field(h, 148, 6, chk);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

}  // namespace

std::string Gzip(std::string_view data) {
  z_stream z{};
  // Window bits 31, that is 15 plus 16, make zlib write a gzip wrapper.
  if (deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) base::Misusef("updatetest: deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) base::Misusef("updatetest: gzip did not finish");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string TarGz(const std::vector<TarEntry>& entries) {
  std::string tar;
  for (const TarEntry& e : entries) {
    tar += paxHeader(e);
    tar += tarHeader(e);
    // A Claimed entry writes its header only, so its stated size and the bytes that follow
    // disagree; file data is padded to 512 bytes.
    if (!e.Claimed && !e.Data.empty()) {
      tar += e.Data;
      tar.append((512 - e.Data.size() % 512) % 512, '\0');
    }
  }
  // Two zero blocks end the archive.
  tar.append(1024, '\0');
  return Gzip(tar);
}

base::Result<std::string> TarGzTree(const std::string& dir, const std::string& prefix) {
  std::vector<TreeEntry> tree = BASE_TRY(ReadTree(dir));
  // The prefix folder comes first; folders get a trailing '/' and type '5', links type '2' with
  // their text, and files their contents.
  std::vector<TarEntry> entries{{.Name = prefix + "/", .Type = '5', .Mode = 0755}};
  for (const TreeEntry& t : tree) {
    TarEntry e{.Name = prefix + "/" + t.Path, .Mode = t.Mode};
    if (t.Kind == 'd') {
      e.Type = '5';
      e.Name += "/";
    } else if (t.Kind == 'l') {
      e.Type = '2';
      e.Link = t.Link;
    } else {
      e.Data = BASE_TRY(base::ReadFile(dir + "/" + t.Path));
    }
    entries.push_back(std::move(e));
  }
  return TarGz(entries);
}

}  // namespace velk::update::updatetest
