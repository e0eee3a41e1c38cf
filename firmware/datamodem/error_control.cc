// The error-control manager as it stands until the links are in: the data path set-up from
// the AT settings, normal buffered mode as the only link (a connection whose settings demand
// error control gets none and ends), hold and release for the escape and O, and the host
// port's modes. Received breaks go to the host only, never back onto the line.
#include <cstdint>

#include "firmware/datamodem/command_side.h"
#include "firmware/datamodem/ec_links.h"
#include "firmware/datamodem/error_control.h"

namespace firmware::datamodem {

namespace {

constexpr uint16_t kDrainTicks = 100;

bool FallbackAllowed(const CommandState& c) {
  uint8_t n = c.opt.bs_n;
  return n == 0 || n == 3;  // \N2 and \N4 demand a reliable link
}


constexpr uint8_t kRate300 = 2;

// \N3 and \N4 above 300 bit/s try LAPM first.
bool AutoReliable(const CommandState& c) {
  return (c.opt.bs_n == 3 || c.opt.bs_n == 4) && c.line_rate > kRate300 && c.reliable == 2 &&
         (c.s[kS27] & 3) == 0 && !c.reliable_request;
}

// \N2 asks for MNP; so do \N3 and \N4 at 300 bit/s, where both ends of a factory call must
// pick the same link.
bool MnpWanted(const CommandState& c) {
  const bool asked = c.opt.bs_n == 2 || ((c.opt.bs_n == 3 || c.opt.bs_n == 4) && c.line_rate <= kRate300);
  return asked && c.reliable == 2 && (c.s[kS27] & 3) == 0 && !c.reliable_request;
}

}  // namespace

void EcDataPathStart(ModemData& m) {
  CommandState& c = m.cmd;
  c.reliable = c.opt.bs_n == 0 ? 0 : c.opt.bs_n == 1 ? 1 : 2;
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
  if (m.kernel.char_format)
    m.kernel.char_format(c.line_rate, d.space, d.mark, d.parity, d.pass_through, d.flow);
  if (sync && m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeSync);
  else if (direct && m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeDirect);
}

uint8_t EcLinkStart(ModemData& m, uint8_t role) {
  CommandState& c = m.cmd;
  if (!m.ec_idle) {
    if (role == 2 && m.ec_hold) {
      m.ec_hold = 0;
      if (m.ec_state == kEcStateLapm) EcLapmRelease(m);
      return kLinkStarted;
    }
    return kLinkBusy;
  }
  if (role <= 1 && (AutoReliable(c) || MnpWanted(c))) {
    m.ec_role = role;
    const bool lapm = AutoReliable(c);
    if (lapm) EcLapmStart(m, role);
    else EcMnpStart(m, role);
    m.ec_state = lapm ? kEcStateLapm : kEcStateMnp;
    m.ec_idle = 0;
    m.ec_hold = 0;
    return kLinkStarted;
  }
  if (role > 1 || !FallbackAllowed(c)) {
    m.ec_state = kEcStateNone;
    return kLinkNotWanted;
  }
  m.ec_role = role;
  if (m.kernel.normal_rx_flush) m.kernel.normal_rx_flush();
  if (m.kernel.normal_tx_flush) m.kernel.normal_tx_flush();
  if (m.kernel.data_mode_select) m.kernel.data_mode_select(kDataModeNormal);
  m.ec_state = kEcStateNormal;
  m.ec_idle = 0;
  m.ec_hold = 0;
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
  if (m.ec_state == kEcStateLapm && !m.ec_idle) {
    const uint8_t status = EcLapmPoll(m);
    if (status == kLinkIdle) {
      m.ec_idle = 1;
      m.ec_state = kEcStateNone;
    }
    return status;
  }
  if (m.ec_state == kEcStateMnp && !m.ec_idle) {
    const uint8_t status = EcMnpPoll(m);
    if (status == kLinkIdle) {
      m.ec_idle = 1;
      m.ec_state = kEcStateNone;
    }
    return m.ec_hold && status == kLinkMnp ? static_cast<uint8_t>(kLinkHeld) : status;
  }
  if (m.ec_state != kEcStateNormal || m.ec_idle) return kLinkIdle;
  if (m.ec_hold) return kLinkHeld;
  DirectCopy(m);
  return kLinkNormal;
}

void EcParamsUpdate(ModemData& m) {
  if (m.ec_state == kEcStateNormal) EcDataPathStart(m);
}

void EcStop(ModemData& m) {
  EcLapmStop(m);
  EcMnpStop(m);
  if (m.kernel.framer_stop) m.kernel.framer_stop();
  m.ec_state = kEcStateNone;
  m.ec_idle = 1;
  m.ec_hold = 0;
}

void EcDisconnect(ModemData& m, uint8_t reason) {
  if (m.ec_state == kEcStateLapm && !m.ec_idle) {
    // The link says goodbye first; its poll reports idle once it has.
    EcLapmDisconnect(m, reason);
    return;
  }
  if (m.ec_state == kEcStateMnp && !m.ec_idle) {
    EcMnpDisconnect(m, reason);
    return;
  }
  m.ec_state = kEcStateNone;
  m.ec_idle = 1;
  m.ec_hold = 0;
}

void EcRetrainStart(ModemData&) {}
void EcRetrainEnd(ModemData&) {}

void EcBreakSend(ModemData& m, uint8_t length) {
  if (m.ec_state == kEcStateLapm) {
    EcLapmBreak(m, length);
    return;
  }
  if (m.ec_state == kEcStateMnp) {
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
}

void EcTick(ModemData& m) {
  if (m.ec_state == kEcStateLapm && !m.ec_idle) EcLapmTick(m);
  if (m.ec_state == kEcStateMnp && !m.ec_idle) EcMnpTick(m);
}

uint8_t EcLinkKind(const ModemData& m) {
  if (m.ec_idle) return 0;
  if (m.ec_state == kEcStateLapm) return EcLapmCompressing(m) ? 4 : 3;
  if (m.ec_state == kEcStateMnp) return EcMnpCompressing(m) ? 2 : 1;
  return 0;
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
