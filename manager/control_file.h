// The task control file check and the submit path: CAS 01h (`SubmitTask`) and 15h
// (`SubmitSingleFile`), the check of the header, its file records and the group control
// file, and moving a checked file into the task queue under a new handle.
// Calls the queue store, the file layer, the history writer and the engine's shared state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "manager/qserve.h"
#include "records/task_control.h"

namespace manager {

// Phone rule of the dialler: 1 to 46 characters, a digit, or a leading M/m. 0 or FD7Fh.
uint16_t CheckDialString(std::string_view phone);
// A PCX page header (128 bytes). 0 or FD7Eh.
uint16_t PcxHeaderCheck(std::span<const uint8_t> header);
// Pages of a text file as the imager sends them (manager/page_imaging.h): `data` is the whole
// file; a page holds `lines_per_page` lines (0 = unlimited) of at most 80 characters (132
// compressed), FF ends a page, 1Ah ends the text.
uint16_t CountTextPages(std::span<const uint8_t> data, int lines_per_page, bool compressed = false);

// Mode 0: the submit check; mode 1: a control file from the far end. Fills `rec`.
uint16_t ControlFileCheck(Qserve& q, const std::string& path, records::EventRecord& rec,
                          int mode, std::string& target);
uint16_t FileRecordCheck(Qserve& q, std::span<uint8_t> record, uint8_t transfer_type);
uint16_t GroupFileCheck(Qserve& q, const std::string& group_path, uint16_t handle,
                        int8_t retry_count);

// Moves `from` to `to`: rename, or across drives a copy then delete. 0 or a DOS error. The
// copy goes to a temporary name first, so a stop leaves no half-written event file, and a
// short write is a failure that keeps the source.
uint8_t MoveOrCopyFile(Qserve& q, const std::string& from, const std::string& to);
uint8_t CopyFile(Qserve& q, const std::string& from, const std::string& to);

// The submit of the control file at `path`: the new handle, or a negative code.
uint16_t SubmitTask(Qserve& q, const std::string& path);
// CAS 15h: `block` is the SingleFileBlock as read from the caller (at most 512 bytes).
uint16_t SubmitSingleFile(Qserve& q, std::span<const uint8_t> block);

}  // namespace manager
