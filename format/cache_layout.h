// The cache directory of a launcher in cache mode, as the launcher writes it
// (cache/) and the packer knows it (it refuses an entry named like the
// record). No platform code.
//
// <final>                   the payload's entries, as a per-run target
//                           directory holds them, and the record
// <final>\<record name>     the record: what the cold start wrote
// <final>.partial-<pid>-<tag>  a cold start's directory until it is complete
// <final>.remove-<pid>-<tag>   a directory on its way out
//
// <pid> is the decimal process id of the run that made the directory, <tag>
// a random tag. The record (all integers little-endian):
//   +0  8 bytes  signature "OFCACHE" and the record layout number
//   +8  u32      the identity's length n in UTF-16 code units
//   +12 n units  the payload identity ({PAYLOAD_ID})
//   then u64     the number of entries, m
//   then m times: u16 name length k (1 to 1023), k units of the name, u64 size
// and nothing after the last entry. The first entry is the application module.
#pragma once

#include <cstddef>

#define ONEFILE_CACHE_RECORD_NAME "onefile-cache.record"
#define ONEFILE_CACHE_PARTIAL_SUFFIX ".partial-"
#define ONEFILE_CACHE_REMOVE_SUFFIX ".remove-"

constexpr char cache_record_signature[] = "OFCACHE"; // 7 bytes and a NUL
constexpr size_t cache_record_signature_size = sizeof cache_record_signature - 1;
constexpr unsigned char cache_record_layout = 1;
constexpr size_t cache_record_header_size = 12;
// The identity's length in hexadecimal digits: 16 bytes of SHA-256.
constexpr size_t payload_id_digits = 32;
