/*
 * Connects the panel's controls to one master for the life of a connection. Button actions, timer
 * ticks and received bytes all end in master calls, and the master's pending flags, not a state
 * kept here, decide what may run and whether the IO button starts or stops. Starting I/O opens the
 * UDP socket before the master is asked to start, and stopping closes it last. The panel and the
 * services are held by reference, so both must outlive the session.
 */
#include "protocols/cip/CIPSession.h"

#include "protocols/cip/CIPMaster.h"
#include "protocols/cip/CIPPanel.h"
#include "widgets/SpinEdit.h"
#include "widgets/WideSpinEdit.h"

#include <QByteArray>
#include <QCheckBox>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace {

class TCIPSession : public TProtocolSession {
public:
    TCIPSession(TSessionServices& AServices, TCIPPanel& APanel)
        : m_Services(AServices), m_Panel(APanel),
          m_Master(AServices, APanel, static_cast<uint32_t>(APanel.TimeoutSE->value())) {
        // Edits of the output data count only while I/O runs.
        m_Edits = QObject::connect(&m_Panel, &TCIPPanel::OutputEdited, [this] {
            if (m_Master.IOPending()) {
                m_Master.IODataUpdate();
            }
        });
        // Comes last, so the edit handler is already in place when the first request goes out.
        m_Master.RegisterSession();
    }
    // The lambda was connected without a context object, so Qt would keep it as long as the panel
    // lives. An edit after the session's end would then call into a destroyed master.
    ~TCIPSession() override { QObject::disconnect(m_Edits); }

    void ProcessBytes(const QByteArray& AData, TRxPath APath) override {
        // Serial bytes are dropped. The flag tells the master whether the bytes are a piece of a
        // TCP stream, which may hold part of a message, or a datagram.
        if (APath != TRxPath::Serial) {
            m_Master.ProcessBytes(AData, APath == TRxPath::Tcp);
        }
    }

    bool ActionEnabled(TPanelAction AAction) const override {
        // Read, Write and IO: no read and no write pending (the IO button both starts and stops).
        switch (AAction) {
        case TPanelAction::Read:
        case TPanelAction::Write:
        case TPanelAction::IO:
            return !m_Master.ReadPending() && !m_Master.WritePending();
        default:
            return false;
        }
    }

    void RunAction(TPanelAction AAction) override {
        switch (AAction) {
        case TPanelAction::Read:
            Read();
            return;
        case TPanelAction::Write:
            // The order is class, attribute, instance, not the class, instance, attribute order of
            // the panel. All are plain integers, so a swap would compile unnoticed.
            m_Master.WriteData(m_Panel.WriteClassSE->value(), m_Panel.WriteAttrIdSE->value(),
                               m_Panel.WriteInstIdSE->value(), m_Panel.WriteSizeSE->value(),
                               m_Panel.WriteValSE->Value());
            return;
        case TPanelAction::IO:
            IOAction();
            return;
        default:
            return;
        }
    }

    void PollTick() override {
        if (m_Panel.PoolEventsCB->isChecked()) {
            m_Master.PollForEvents();
        }
    }
    void ReadTick() override {
        // A tick that finds the last read unanswered is skipped, so a slow device lowers the read
        // rate instead of gathering requests.
        if (m_Panel.CyclicRDCB->isChecked() && !m_Master.ReadPending()) {
            Read();
        }
    }
    // The timer runs even with cyclic reading off; ReadTick tests the check box, so ticking it
    // takes effect at the next tick.
    bool ReadTimerOn() const override { return true; }

    bool BeforeStop(TConnTypeId AConnType) override {
        m_Master.Flush();
        const bool IORunning = m_Master.IOPending();
        // I/O ends with the link on every link, and its controls go back to idle.
        if (IORunning) {
            m_Services.IOGuiUpdate(true);
        }
        if (AConnType != connTCP) {
            return false; // the session is unregistered over TCP only; Stop closes the sockets
        }
        // The unregister request travels over the TCP link, so it has to go out while that link is
        // still open.
        m_Master.UnregisterSession();
        m_Master.CloseIOSocket();
        return true;
    }

private:
    void Read() {
        m_Master.ReadData(m_Panel.ReadClassSE->value(), m_Panel.ReadAttrIdSE->value(),
                          m_Panel.ReadInstIdSE->value(), false);
    }

    void IOAction() {
        if (!m_Master.IOPending()) {
            const auto Port = static_cast<quint16>(m_Panel.UdpPortSE->value());
            if (!m_Services.OpenIOSocket(Port)) {
                // I/O stays stopped, and the field no longer shows an earlier connection's
                // outcome.
                m_Panel.ShowIOStatus(QStringLiteral("Cannot open UDP port %1 for I/O: in use or "
                                                    "not permitted")
                                         .arg(Port)
                                         .toStdString());
                return;
            }
            TCIPIOSettings IO;
            IO.m_iRpiMs = m_Panel.IoCycleSE->value();
            // T->O is target to originator, the data received here, so it pairs with the Rx
            // fields; O->T pairs with the Tx fields.
            IO.m_bTOHeader = m_Panel.RxHeadCB->isChecked();
            IO.m_bOTHeader = m_Panel.TxHeadCB->isChecked();
            IO.m_iRxInst = m_Panel.RxInstSE->value();
            IO.m_iTxInst = m_Panel.TxInstSE->value();
            IO.m_iRxSize = m_Panel.RxIoSizeSE->value();
            IO.m_iTxSize = m_Panel.TxIoSizeSE->value();
            IO.m_iConfigInst = m_Panel.IOInstNoSE->value();
            IO.m_bLinkAddr = m_Panel.IOLinkAddrCB->isChecked();
            IO.m_iLinkAddr = m_Panel.IOLinkAddrSE->value();
            if (!m_Master.StartIO(IO, Port)) {
                // A refused start must give the socket back, or it would stay open with no I/O
                // using it.
                m_Master.CloseIOSocket();
            }
        } else {
            // Stop names the same instances as the start did, which holds because IOGuiUpdate
            // locks both fields meanwhile. The socket is closed only after this call.
            m_Master.StopIO(m_Panel.RxInstSE->value(), m_Panel.TxInstSE->value());
            m_Master.CloseIOSocket();
        }
        // The state is asked from the master rather than taken from the branch, so a failed start
        // shows "Start IO" again with the fields free.
        m_Services.IOGuiUpdate(!m_Master.IOPending());
    }

    TSessionServices& m_Services;
    TCIPPanel& m_Panel;
    TCIPMaster m_Master;
    QMetaObject::Connection m_Edits;
};

} // namespace

// The cast is unchecked: APanel must be a TCIPPanel, as MakeCIPPanel creates, or the behaviour is
// undefined.
std::unique_ptr<TProtocolSession> MakeCIPSession(TSessionServices& AServices,
                                                 TProtocolPanel& APanel, const TSessionLink&) {
    // The link makes no difference here: the window keeps the I/O off a UDP link's own socket.
    return std::make_unique<TCIPSession>(AServices, static_cast<TCIPPanel&>(APanel));
}
