/*
 * Declares three protocol objects that share one pattern: bind hooks the decoders in detail, and
 * receiveData turns what they deliver into signals. Payloads travel inside a QVariant, as shared
 * pointers for the Z26 and Z89 and by value for the message channel, which is why their types are
 * declared to the meta-type system here.
 */
#pragma once
// Protocol objects of the Z26 logging detector (model id 17), the Z89 radio
// link (model id 18) and the message channel (model id 254).

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z26_comm.h"
#include "device/zkb_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"

// These declarations must stay at global scope and ahead of the first use of the types in a
// QVariant.
Q_DECLARE_METATYPE(std::shared_ptr<Z26_spect16d>)
Q_DECLARE_METATYPE(std::shared_ptr<Z26_aircomm_status>)
Q_DECLARE_METATYPE(std::shared_ptr<Z26_aircomm_packet>)
Q_DECLARE_METATYPE(std::shared_ptr<Z89_status>)
Q_DECLARE_METATYPE(std::shared_ptr<Z89_frame>)
Q_DECLARE_METATYPE(ZKB_message)

inline constexpr int kZKBModelId = 254;
// The event number that ZKBProtocol::bind hooks; ZKBEventMessage decodes its frames.
inline constexpr int kZKBEventMessage = 48878;

namespace detail {
void Z26_event_spect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z89_event_status(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
void Z89_event_frame(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
// Unlike the other three decoders, this one parses the frame itself, because the text has a
// variable length.
void ZKBEventMessage(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame, void* context);
} // namespace detail

class Z26Protocol : public Protocol {
    Q_OBJECT
public:
    Z26Protocol();
    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ26ModelId; }
    // Returns false for a payload of another type, so the caller can tell that nothing was
    // emitted.
    bool receiveData(QVariant& data) override;

    bool getParams(Z26_params& params);
    bool setParams(Z26_params& params);
    bool getStatus(Z26_status& status);
    bool startMeasure(int value);
    bool stopMeasure();
    bool setLogging(int value);
    bool setBgStab(int value);
    bool getLogInfo(Z26_log_info& info);
    bool getGroupInfo(int value, Z26_log_group_info& info);
    bool spectEntry(int index, Z26_log_spect_entry& entry, int& status);
    bool stabEntry(int first, int second, Z26_log_stab_entry& entry);
    bool resetLog(int first, int second);
    bool getModel(int& revision);
    // The revision is only read, although it is taken by non-const reference.
    bool setModel(int& revision);

signals:
    void spectrumData(std::shared_ptr<Z26_spect16d> spects);
    void aircommStatus(std::shared_ptr<Z26_aircomm_status> airStatus);
    void aircommPacket(std::shared_ptr<Z26_aircomm_packet> airPacket);
};

// Listens to two events, each with its own record type and signal, and has one command for
// sending.
class Z89Protocol : public Protocol {
    Q_OBJECT
public:
    Z89Protocol();
    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ89ModelId; }
    bool receiveData(QVariant& data) override;

    bool transmitAirframe(int frame);

signals:
    void statusData(std::shared_ptr<Z89_status> status);
    void frameData(std::shared_ptr<Z89_frame> frame);
};

class ZKBProtocol : public Protocol {
    Q_OBJECT
public:
    ZKBProtocol();
    void bind(int connId, QThread* worker) override;
    int type() const override { return kZKBModelId; }

public slots:
    // False, nothing sent, for an empty text; longer than 4092 UTF-8 bytes
    // is cut there.
    bool sendMessage(const QString& text) const;
    // As a slot, this can also be connected to a signal or invoked by name, besides being called
    // through the base class.
    bool receiveData(QVariant& data) override;

signals:
    void message(const QString& msg);
};
