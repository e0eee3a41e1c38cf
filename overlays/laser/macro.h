// `Macro`: the PCL macros of one LZR job. A definition is recorded into a file of its own
// (~ID + the id in five digits + .MAC in the macro directory) and played back by redirecting
// the Reader's input to it. Temporary macros' files are deleted when they are deleted or at
// the end of the job; permanent ones keep their files. Calls the Host (DOS files), the Job
// (exit code, word 7) and the Menu (macro path, file for messages).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "overlays/laser/job.h"

namespace lzr {

enum MACTYPE : uint8_t { kMacTemporary = 0, kMacPermanent = 1 };

constexpr uint16_t kExitMacNode = 81, kExitMacCreate = 83, kExitMacWrite = 86,
                   kExitMacFull = 88;
// Print data cannot make the job hold more macros than this (each one is a file).
constexpr size_t kMaxMacros = 1000;

class Macro {
 public:
  explicit Macro(Job& job);
  ~Macro();
  Macro(const Macro&) = delete;
  Macro& operator=(const Macro&) = delete;

  // Starts the definition of `id`: 1, or 0 with the exit code set.
  int AddMacro(uint16_t id);
  // Appends to the definition: 1, or 0 (the file is then gone).
  int AddData(FarPtr data, uint16_t length);
  void CloseMacro();
  // The file of macro `id`, empty when there is none.
  std::string GetMacro(uint16_t id) const;
  void ChgMacro(uint16_t id, uint8_t type);
  void DelMacro(uint16_t id);
  // Every macro whose type is at most `type`.
  void DelMacros(uint8_t type);

  bool defining() const { return handle_ >= 0; }
  int32_t overlay = -1;  // the overlay macro's id, -1 for none

 private:
  struct Node {
    uint16_t id;
    std::string name;
    uint8_t type;
  };
  std::string PathOf(const std::string& name) const { return dir_ + name; }
  void DelAt(size_t i);

  Job& job_;
  int32_t handle_ = -1;
  std::string defining_;  // the file being written
  std::string dir_;
  std::vector<Node> list_;  // newest first
};

}  // namespace lzr
