// chipget's dump as a load file: Intel HEX or S-record text of the chip's bytes, for a FILE
// named so or --format. What it writes reads back through srec_cat and chipput as the
// same bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "image/image_format.h"

// 32-byte data records from address 0 and the end record, LF line ends; no extended
// address record, as no chip reaches 64 KiB.
std::string IntelHexDump(std::span<const uint8_t> bytes);
// An S0 header holding `header`, data records of 32 bytes (S1, S2 or S3 as `data_type`
// says), the S5 count and the matching end record (S9, S8 or S7).
std::string SRecordDump(std::span<const uint8_t> bytes, std::string_view header, int data_type = 1);

// The two as the format table's writers: an S-record dump's data type from its name.
std::string WriteIntelHex(std::span<const uint8_t> bytes, std::string_view name,
                          std::string_view header);
std::string WriteSRecords(std::span<const uint8_t> bytes, std::string_view name,
                          std::string_view header);
