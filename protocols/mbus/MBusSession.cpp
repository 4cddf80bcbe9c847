#include "protocols/mbus/MBusSession.h"

#include "protocols/mbus/MBusMaster.h"
#include "protocols/mbus/MBusPanel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>

#include <optional>

namespace {

// "Primary with Ext": the VIF carries the extension bit, and a VIFE follows it (EN 13757-3).
constexpr int VifTypePrimaryWithExt = 1;
constexpr int VifExtensionBit = 0x80;

// The addressing modes of MBusAddressCB that use the secondary address.
constexpr int ModeSecondary = 2;
constexpr int ModeSetSecondary = 3;
constexpr const char* TextNoSelection =
    "Secondary needs a secondary address of 8 digits (F for any digit)";
constexpr const char* TextNoNewAddress = "Set Secondary needs a secondary address of 8 digits";

// 330 bit times at the line's rate, in whole milliseconds.
uint32_t TimeoutFor(int ABaudRate) {
    return 330000u / static_cast<uint32_t>(ABaudRate > 0 ? ABaudRate : 300);
}

} // namespace

TMBusSession::TMBusSession(TSessionServices& AServices, TMBusPanel& APanel,
                           const TSessionLink& ALink)
    : m_Panel(APanel) {
    const int Mode = APanel.MBusAddressCB->currentIndex();
    uint32_t SecAddress = 0;
    if (Mode == ModeSecondary || Mode == ModeSetSecondary) {
        // A selection may leave digits open (F); an address written into a meter may not.
        const std::optional<uint32_t> A = MBusUnit::mbus_secondary_address(
            APanel.MBusSecAddressEdit->text().toStdString(), Mode == ModeSecondary);
        if (!A) {
            // No meter can be selected or addressed: Go ends before the master exists.
            throw TSessionRefused(Mode == ModeSecondary ? TextNoSelection : TextNoNewAddress);
        }
        SecAddress = *A;
    }
    m_Master = std::make_unique<TMBusMaster>(
        AServices, APanel, static_cast<uint8_t>(APanel.MBusAddressSE->value()), SecAddress,
        TimeoutFor(ALink.BaudRate), ALink.BaudRate);
    // "Set Primary" and "Set Secondary" (the odd items) first give the slave its address.
    m_Master->SlaveInit(Mode % 2 == 1);
}

TMBusSession::~TMBusSession() = default;

void TMBusSession::ProcessBytes(const QByteArray& AData, TRxPath APath) {
    // M-Bus runs on the serial line only.
    if (APath == TRxPath::Serial) {
        m_Master->ProcessBytes(AData);
    }
}

bool TMBusSession::ActionEnabled(TPanelAction AAction) const {
    switch (AAction) {
    case TPanelAction::Read:
    case TPanelAction::Write:
        return !m_Master->m_bReadPending && !m_Master->m_bWritePending &&
               !m_Master->m_bReqUDXPending;
    default:
        return false;
    }
}

void TMBusSession::RunAction(TPanelAction AAction) {
    switch (AAction) {
    case TPanelAction::Read: {
        int Vif = m_Panel.MBusReadVIFSE->value();
        if (m_Panel.MBusReadVIFTypeCB->currentIndex() == VifTypePrimaryWithExt) {
            Vif |= VifExtensionBit;
        }
        m_Master->ReadData(m_Panel.MBusReadFuncCB->currentIndex(), 0, 0, 0, Vif,
                           m_Panel.MBusReadVIFESE->value());
        break;
    }
    case TPanelAction::Write:
        m_Master->WriteData();
        break;
    default:
        break;
    }
}

void TMBusSession::FrameWritten(int ABytes) {
    m_Master->Written(ABytes);
}

void TMBusSession::PollTick() {
    m_Master->PollForEvents(true);
}

void TMBusSession::ReadTick() {
    m_Master->ReadState();
}

bool TMBusSession::ReadTimerOn() const {
    return m_Panel.MBusPollEvents->isChecked();
}

std::unique_ptr<TProtocolSession>
MakeMBusSession(TSessionServices& AServices, TProtocolPanel& APanel, const TSessionLink& ALink) {
    return std::make_unique<TMBusSession>(AServices, static_cast<TMBusPanel&>(APanel), ALink);
}
