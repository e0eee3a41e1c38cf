// Character set-up and outline transformation: copies the loops of one character part into
// the work outline (inserting the corrected curve midpoints at curve detail 2 and 3),
// collects its hint points, grid-fits them when the character has hint data, and transforms
// every point to device sub-pixels with the bitmap origin chosen so the lower-left corner
// of the ink box lands on pixel 0. Calls scale, math and hint.
#pragma once
#include <cstdint>

#include "overlays/laser/cgif/chardef.h"

namespace cgif {

constexpr uint16_t kErrFormat = 702;
constexpr uint16_t kErrWorkFull = 703;
constexpr uint16_t kErrHintCount = 610;
constexpr uint16_t kErrSkelY = 611;
constexpr uint16_t kErrSkelX = 612;
constexpr uint16_t kErrDuplicates = 904;
constexpr int kMaxHintPoints = 96;  // per direction
constexpr int kMaxDuplicates = 47;
constexpr int kMaxWorkPoints = 2 * kMaxPoints;  // stored points plus inserted midpoints

struct WorkLoop {
  uint16_t first = 0, count = 0;
  uint8_t direction = 0;
};

struct HintPoint {  // one per hint point and direction
  uint16_t point = 0;   // index in the work outline
  int16_t design = 0;   // design coordinate
  int16_t adjusted = 0;
  int16_t pixels = 0;
  uint8_t parent = 0xFF;
  uint8_t mode = 0;
  uint8_t type = 0;
  bool done = false;
};

struct Outline {
  uint16_t char_num = 0;
  int16_t metrics[8] = {};
  uint16_t contour_flags = 0;
  uint16_t nloops = 0;
  uint16_t npoints = 0;
  WorkLoop loop[kMaxLoops];
  int32_t x[kMaxWorkPoints];  // design units, then device sub-pixels after manipulate
  int32_t y[kMaxWorkPoints];
  uint8_t flags[kMaxWorkPoints];
  // hint points in outline order, per direction (0 = x, 1 = y)
  HintPoint hp[2][kMaxHintPoints];
  int nhp[2] = {};
  uint16_t dup[kMaxDuplicates][2];  // points occurring in two loops
  int ndup = 0;
  const uint8_t* hint = nullptr;
  uint16_t hint_len = 0;
  // after manipulate: device box relative to the bitmap origin, and the origin shift used
  int32_t xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  int32_t shift_x = 0, shift_y = 0;
  int32_t origin_x = 0, origin_y = 0;  // device position of the character origin
};
extern Outline g_outline;

uint16_t if_init_char(const CharDef& def);  // g_scale must be set up
uint16_t Kavor_char();                      // grid fitting; nothing without hint data
void manipulate();                          // to device sub-pixels, box and origin

}  // namespace cgif
