// The temporary files of one LZR job (its output under a name of its own, macro files,
// temporary soft fonts), listed while the job runs in a file of the overlay's home directory
// (the Host's `temp_list`), so that a job that never reached its end (killed, or the PC
// switched off) leaves nothing the next job does not clear. A file is listed before it is
// created; a macro made permanent is listed again as kept, and a kept file is never deleted.
// Without a list (an empty `temp_list`) every call does nothing. Calls the Host.
#pragma once

#include <string_view>

#include "overlays/laser/host.h"

namespace lzr {

constexpr char kTempListName[] = "lzrtemp.lst";

// `path` is about to be created and goes at the end of the job.
void NoteTemporary(Host& host, std::string_view path);
// `path` stays after the job (a permanent macro).
void NoteKept(Host& host, std::string_view path);
// Deletes every listed file whose last word is "temporary", then the list.
void ClearTemporaryFiles(Host& host);

}  // namespace lzr
