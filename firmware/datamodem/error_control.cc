// The error-control manager: the data path set-up from the AT settings, the choice between
// the V.42 detection phase, LAPM, MNP and normal buffered mode (run by the MNP link), the
// detection outcomes, hold and release for the escape and O, the framers' events, the link
// information for the results, the retrain hold, and the host port's modes. Received breaks
// go to the host only, never back onto the line.
#include <cstdint>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

constexpr uint16_t kDrainTicks = 100;
constexpr uint8_t kRate300 = 2;
// Detection time limits in 10 ms ticks, before the loop delay is added.
constexpr uint16_t kDetectAnswerTicks = 300, kDetectOriginateTicks = 85;
constexpr uint8_t kDetectStop = 0xFF;

bool AsyncLine(const CommandState& c) { return (c.s[kS27] & 3) == 0; }
bool LeasedLine(const CommandState& c) { return c.s[kS27] & 0x04; }

bool AtMost300(const CommandState& c) { return c.line_rate <= kRate300; }

void NoLink(ModemData& m) {
  m.ec_state = kEcStateNone;
  m.ec_idle = 1;
  m.ec_hold = 0;
}

void Running(ModemData& m, uint8_t state) {
  m.ec_state = state;
  m.ec_idle = 0;
  m.ec_hold = 0;
}

void StartLapm(ModemData& m) {
  EcLapmStart(m, m.ec_role);
  Running(m, kEcStateLapm);
}

void StartMnp(ModemData& m) {
  EcMnpStart(m, m.ec_role);
  Running(m, kEcStateMnp);
}

// The MNP link made ready for the detection phase takes over.
void RunMnp(ModemData& m) {
  EcMnpRun(m, m.ec_role);
  Running(m, kEcStateMnp);
}

void StartNormal(ModemData& m) {
  EcMnpNormalStart(m, false);
  Running(m, kEcStateNormal);
}

// The detection phase runs over the byte framer with the MNP link ready behind it, so that an
// MNP peer's first frame is not lost. The originator waits the loop delay and quote-M 0 on
// top of its limit.
void StartDetection(ModemData& m, uint8_t letter) {
  const CommandState& c = m.cmd;
  EcMnpPrepare(m);
  const uint16_t loop = m.pump.rtd;
  const uint16_t ticks = m.ec_role == 0 ? static_cast<uint16_t>(kDetectOriginateTicks + loop + c.diag[0])
                                        : static_cast<uint16_t>(kDetectAnswerTicks + loop);
  m.detect_done = 0;
  m.detect_letter = letter;
  if (m.kernel.detect_start) m.kernel.detect_start(m.ec_role, letter, ticks);
  Running(m, kEcStateDetect);
}

// What the detection phase's outcome starts.
void DetectOutcome(ModemData& m) {
  const CommandState& c = m.cmd;
  const bool requested = EcRequested(c), fallback = EcFallbackAllowed(c);
  switch (m.detect_outcome) {
    case 0:
    case 5:
      if (EcAutoReliable(c)) StartLapm(m);
      else NoLink(m);
      break;
    case 1:
      if (requested) RunMnp(m);
      else NoLink(m);
      break;
    case 2:
      if (fallback) StartNormal(m);
      else NoLink(m);
      break;
    case 4:
      // An originator that must have error control tries MNP: an answerer expecting MNP sends
      // the letter 'M', which never ends the originator's phase, and starts MNP itself.
      if (requested && (m.ec_role != 0 || EcReliableRequired(c))) {
        RunMnp(m);
      } else if (fallback) {
        StartNormal(m);
      } else {
        m.ec_status = 1;
        NoLink(m);
      }
      break;
    case 6:
      if (requested) RunMnp(m);
      else if (fallback) StartNormal(m);
      else NoLink(m);
      break;
    default: NoLink(m); break;
  }
}

// The framer left its framing (a block end, a restart): the MNP link goes to normal mode
// itself; a detection phase or a LAPM link gives way to normal mode when the fall-back is
// allowed.
void FramerEventReact(ModemData& m) {
  m.last_framer_event = 0xFF;
  if (m.ec_idle) return;
  if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) {
    EcMnpFramerEvent(m);
    return;
  }
  if (m.ec_state == kEcStateDetect && m.kernel.detect_stop) m.kernel.detect_stop();
  EcLapmStop(m);
  if (EcFallbackAllowed(m.cmd)) {
    EcMnpNormalStart(m, true);
    Running(m, kEcStateNormal);
  } else {
    NoLink(m);
  }
}

}  // namespace

bool EcRequested(const CommandState& c) { return c.reliable == 2 && !c.return_to_normal; }

bool EcFallbackAllowed(const CommandState& c) {
  const uint8_t n = c.opt.bs_n;
  return n == 0 || n == 3 || c.reliable_request || c.return_to_normal;  // \N2 and \N4 demand a link
}

// \N3 and \N4 above 300 bit/s try LAPM first.
bool EcAutoReliable(const CommandState& c) {
  return (c.opt.bs_n == 3 || c.opt.bs_n == 4) && !AtMost300(c) && EcRequested(c) && AsyncLine(c) &&
         !c.reliable_request;
}

// \N2 demands MNP; so do \N3 and \N4 at 300 bit/s, and the requests for a reliable link.
bool EcReliableRequired(const CommandState& c) {
  return c.reliable_request || c.opt.bs_n == 2 || ((c.opt.bs_n == 3 || c.opt.bs_n == 4) && AtMost300(c));
}

bool EcDetectionWanted(const CommandState& c) {
  const uint8_t n = c.opt.bs_n;
  return c.opt.dash_j && n != 0 && n != 2 && !c.reliable_request && !c.return_to_normal && !LeasedLine(c);
}

void EcDataPathStart(ModemData& m) {
  CommandState& c = m.cmd;
  c.reliable = c.reliable_request ? 2 : c.return_to_normal ? 0 : c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
  bool sync = (c.s[kS27] & 3) != 0;
  bool direct = c.reliable == 1 || sync;
  DteSettings d;
  d.speed = direct ? c.line_rate : c.dte_rate;
  d.space = c.space_format;
  d.mark = c.mark_format;
  d.parity = c.parity_kind;
  d.flow = direct ? 0 : static_cast<uint8_t>(c.opt.bs_q & 3);
  d.flow_class = d.flow;
  d.pass_through = direct ? 0 : c.opt.bs_x;
  d.escape = c.s[2];
  d.guard = c.s[12];
  d.threshold = c.s[29];
  if (m.kernel.dte_open) m.kernel.dte_open(d);
  // The line's own XON/XOFF flow control is \G's (the modem port), not the host's.
  if (m.kernel.char_format)
    m.kernel.char_format(c.line_rate, d.space, d.mark, d.parity, d.pass_through, direct ? 0 : c.opt.bs_g);
  if (sync && m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeSync);
  else if (direct && m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeDirect);
}

uint8_t EcLinkStart(ModemData& m, uint8_t role) {
  CommandState& c = m.cmd;
  if (!m.ec_idle) {
    if (role == 2 && m.ec_hold) {
      m.ec_hold = 0;
      if (m.ec_state == kEcStateLapm) EcLapmRelease(m);
      else if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) EcMnpRelease(m);
      return kLinkStarted;
    }
    return kLinkBusy;
  }
  if (role > 1) {
    m.ec_state = kEcStateNone;
    return kLinkNotWanted;
  }
  m.ec_role = role;
  m.ec_status = 0;
  m.ec_tick_held = 0;
  m.link_events = 0;
  if (EcDetectionWanted(c)) {
    const uint8_t letter = EcAutoReliable(c) ? 0 : EcReliableRequired(c) ? 1 : EcFallbackAllowed(c) ? 2 : kDetectStop;
    if (letter == kDetectStop) {
      m.ec_state = kEcStateNone;
      return kLinkNotWanted;
    }
    StartDetection(m, letter);
  } else if (EcAutoReliable(c)) {
    StartLapm(m);
  } else if (EcRequested(c)) {
    StartMnp(m);
  } else if (EcFallbackAllowed(c)) {
    StartNormal(m);
  } else {
    m.ec_state = kEcStateNone;
    return kLinkNotWanted;
  }
  return kLinkStarted;
}

void DirectCopy(ModemData& m) {
  KernelEntries& k = m.kernel;
  if (!k.dte_rx_count || !k.normal_rx_count) return;
  while (k.dte_rx_count() && k.normal_tx_free()) k.normal_tx_put(k.dte_rx_get());
  while (k.normal_rx_count() && k.dte_tx_free()) k.dte_tx_put(k.normal_rx_get());
}

uint8_t EcPoll(ModemData& m) {
  if (m.break_received) {
    // A break from the line is the host's: kind 3 keeps it behind the data already queued.
    m.break_received = 0;
    if (m.kernel.dte_break_signal) m.kernel.dte_break_signal(3, static_cast<uint8_t>(m.break_length > 255 ? 255 : m.break_length));
  }
  if (m.last_framer_event != 0xFF) FramerEventReact(m);
  if (m.ec_idle) return kLinkIdle;
  if (m.ec_state == kEcStateDetect) {
    if (!m.detect_done) return kLinkEstablishing;
    DetectOutcome(m);
    if (m.ec_idle) return kLinkIdle;
  }
  uint8_t status = kLinkIdle;
  if (m.ec_state == kEcStateLapm) {
    status = EcLapmPoll(m);
  } else if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) {
    status = EcMnpPoll(m);
    if (status == kLinkNormal) m.ec_state = kEcStateNormal;
  }
  if (status == kLinkIdle) NoLink(m);
  return status;
}

void EcParamsUpdate(ModemData& m) {
  CommandState& c = m.cmd;
  if (m.ec_state == kEcStateNormal) EcDataPathStart(m);
  if (!c.link_changed || m.ec_idle) return;
  if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) EcMnpParamsUpdate(m);
}

void EcStop(ModemData& m) {
  if (m.ec_state == kEcStateDetect && m.kernel.detect_stop) m.kernel.detect_stop();
  EcLapmStop(m);
  EcMnpStop(m);
  if (m.kernel.framer_stop) m.kernel.framer_stop();
  NoLink(m);
  m.ec_status = 0xFF;
  m.detect_resume = 0;
}

void EcDisconnect(ModemData& m, uint8_t reason) {
  if (!m.ec_idle && m.ec_state == kEcStateLapm) {
    // The link says goodbye first; its poll reports idle once it has.
    EcLapmDisconnect(m, reason);
    return;
  }
  if (!m.ec_idle && (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal)) {
    EcMnpDisconnect(m, reason);
    return;
  }
  if (m.ec_state == kEcStateDetect) {
    if (m.kernel.detect_stop) m.kernel.detect_stop();
    m.ec_status = 0xFF;
  }
  NoLink(m);
}

// The link's timers stand still while the pump retrains; a detection phase cut short by the
// retrain starts again afterwards rather than ending on its time limit.
void EcRetrainStart(ModemData& m) {
  m.ec_tick_held = 1;
  if (m.ec_idle || m.ec_state != kEcStateDetect || m.detect_done) return;
  if (m.kernel.detect_stop) m.kernel.detect_stop();
  m.detect_resume = 1;
}

void EcRetrainEnd(ModemData& m) {
  m.ec_tick_held = 0;
  if (!m.detect_resume) return;
  m.detect_resume = 0;
  if (!m.ec_idle && m.ec_state == kEcStateDetect) StartDetection(m, m.detect_letter);
}

void EcBreakSend(ModemData& m, uint8_t length) {
  if (m.ec_state == kEcStateLapm) {
    EcLapmBreak(m, length);
    return;
  }
  if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) {
    EcMnpBreak(m, length);
    return;
  }
  if (m.kernel.normal_break_send) m.kernel.normal_break_send(m.cmd.reliable == 1 ? 2 : m.cmd.opt.bs_k > 3 ? 3 : 1, length);
}

void EcLongSpaceSend(ModemData& m) {
  if (m.kernel.normal_break_send) m.kernel.normal_break_send(2, 255);
}

void EcHold(ModemData& m) {
  if (m.ec_idle) return;
  m.ec_hold = 1;
  if (m.ec_state == kEcStateLapm) EcLapmHold(m);
  else if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) EcMnpHold(m);
}

void EcTick(ModemData& m) {
  if (m.ec_idle || m.ec_tick_held) return;
  if (m.ec_state == kEcStateLapm) EcLapmTick(m);
  else if (m.ec_state == kEcStateMnp || m.ec_state == kEcStateNormal) EcMnpTick(m);
}

uint8_t EcLinkKind(const ModemData& m) {
  if (m.ec_idle) return 0;
  if (m.ec_state == kEcStateLapm) return EcLapmCompressing(m) ? 4 : 3;
  if (m.ec_state == kEcStateMnp) return EcMnpCompressing(m) ? 2 : 1;
  return 0;
}

EcLinkInfoBytes EcLinkInfo(ModemData& m) {
  const uint8_t kind = EcLinkKind(m);
  EcLinkInfoBytes info;
  info.sync_framing = m.sync_framing;
  info.compression = kind == 2 || kind == 4;
  info.events = m.link_events;
  info.kind = kind >= 3 ? 3 : kind >= 1 ? 1 : 0;
  m.link_events = 0;
  return info;
}

void EcLinkEvent(ModemData& m) {
  if (m.link_events < 0xFF) ++m.link_events;
}

void HostCommandMode(ModemData& m) {
  if (m.kernel.host_command_mode) m.kernel.host_command_mode();
  DiscardHostInput(m);
  if (m.kernel.dte_rx_flush) m.kernel.dte_rx_flush();
}

void HostDataMode(ModemData& m) {
  CommandState& c = m.cmd;
  if (c.result_pending) {
    c.result_pending = 0;
    c.control_timer = kDrainTicks;
    while (m.kernel.cmd_tx_empty && !m.kernel.cmd_tx_empty() && c.control_timer && WaitMs(m)) {
    }
  }
  if (m.kernel.host_data_mode) m.kernel.host_data_mode();
  CommandEchoIndicator(m, false);
}

}  // namespace firmware::datamodem
