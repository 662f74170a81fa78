// The checks of the payload fuzz targets: one payload array read through the
// launcher's reader (payload/payload_stream.cpp) by walk_payload_entries,
// against a reference. Any failed check aborts, for the fuzzer to report.
//
// Beyond what the sanitizers see (no access outside a buffer, no undefined
// behaviour), the reference is the same decoder offered a whole empty window
// in each call, in one plain loop, the output of a failing call dropped as a
// refill drops it; and the entry stream parsed from the bytes that gives.
// - Every served request holds exactly the reference's bytes at its offset.
// - No magic: the header error, and only then.
// - The walk ends as the reference parse does: at the end marker, at a name
//   past 1023 code units (abnormal stop), at the walk's budget, or, when the
//   decoder's output ends before a request does, in the decode error. This
//   holds whatever follows the frame: a reader that stops while the decoder
//   still holds output fails the check, also where the array ends inside its
//   frame.
#pragma once

#include <cstddef>
#include <cstdint>

void check_payload_array(const uint8_t* data, size_t size);
