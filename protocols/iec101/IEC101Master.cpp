#include "protocols/iec101/IEC101Master.h"

#include "protocols/calllog/MasterCallLog.h"

using MasterCallLog::Record;

TIEC101Master::TIEC101Master(int ALinkAddr, int ACommonAddr, int ALinkAddrSize, int ACommonAddrSize,
                             int AIOASize) {
    Record("TIEC101Master.Create", ALinkAddr, ACommonAddr, ALinkAddrSize, ACommonAddrSize,
           AIOASize);
}

TIEC101Master::~TIEC101Master() {
    Record("TIEC101Master.Destroy");
}

void TIEC101Master::GeneralInterrogation() {
    Record("TIEC101Master.GeneralInterrogation");
    m_bGIPending = true;
}

void TIEC101Master::CounterInterrogation() {
    Record("TIEC101Master.CounterInterrogation");
    m_bCIPending = true;
}

void TIEC101Master::ReadData(int AIOA) {
    Record("TIEC101Master.ReadData", AIOA);
    m_bReadPending = true;
}

void TIEC101Master::WriteData(int AIOA, int AMode, int AKind, int AValue) {
    Record("TIEC101Master.WriteData", AIOA, AMode, AKind, AValue);
    m_bWritePending = true;
}

void TIEC101Master::TimeSync(TDateTime ADT, bool ASummerTime) {
    Record("TIEC101Master.TimeSync", ADT, ASummerTime);
}

void TIEC101Master::PollForEvents() {
    Record("TIEC101Master.PollForEvents");
}

void TIEC101Master::ChangeSlaveLLAddress(int AAddress) {
    Record("TIEC101Master.ChangeSlaveLLAddress", AAddress);
}

void TIEC101Master::ChangeSlaveALAddress(int AAddress) {
    Record("TIEC101Master.ChangeSlaveALAddress", AAddress);
}

void TIEC101Master::ProcessBytes(const QByteArray& ABytes) {
    MasterCallLog::RecordBytes("TIEC101Master.ProcessBytes", ABytes);
}
