// The payload types of the clipboard and of data drags, as the platform
// contract names them. The payload model itself (items, representations, lazy
// reading) belongs to package transfer; the contract only passes payloads
// through, as shared immutable values, so it needs no more than their names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velk::transfer {

// A MIME-like format name such as "text/plain".
using Format = std::string;
// A set of drag operations: copy 1, move 2.
using Operation = std::uint8_t;

class Data;     // a payload: ordered items offering formats
struct Offer;   // what a drag source offers a target
struct Result;  // how a data drag ended

}  // namespace velk::transfer

namespace velk::platform {

// A payload handed through the contract. Payloads share their bytes, so one
// shared immutable value is what a copy of a payload is.
using TransferData = std::shared_ptr<const transfer::Data>;

}  // namespace velk::platform
