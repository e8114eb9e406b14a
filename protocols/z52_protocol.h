#pragma once
// Protocol objects of the file-based units: Z52Protocol (model id 7) runs
// whole file transfers under a recursive mutex that its subclasses share;
// Z53Protocol (72, the RS-485 probe adapter) adds the probe-connected flag
// driven by the status-info event; Z19Protocol (8) reads and writes the
// Z19's data buffer and passes on its MCA spectrum event.

#include <QMetaType>
#include <QRecursiveMutex>
#include <QString>

#include <memory>

#include "device/z52_comm.h"
#include "protocols/event_decoders.h"
#include "protocols/protocol.h"

Q_DECLARE_METATYPE(Z52_status_info)
Q_DECLARE_METATYPE(std::shared_ptr<Z19_mca_spect>)

namespace detail {
void Z52EventStatusInfo(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                        void* context);
void Z19EventSpect(int connId, ZXX_protocol_ctx* protocolContext, const ZXX_frame* frame,
                   void* context);
} // namespace detail

class Z52Protocol : public Protocol {
    Q_OBJECT
public:
    Z52Protocol();
    ~Z52Protocol() override;

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ52ModelId; }

    // Whole-file transfers, the mutex held throughout (open or buffer
    // information, every chunk, the commit). True when the transfer returned 0.
    bool fileRead(const QString& name, unsigned char* data, unsigned size, unsigned argument1,
                  unsigned argument2, unsigned spare, unsigned maxChunk);
    bool fileWrite(const QString& name, const unsigned char* data, unsigned size,
                   unsigned argument1, unsigned argument2, unsigned maxChunk);

protected:
    std::shared_ptr<QRecursiveMutex> mutex_;
};

class Z53Protocol : public Z52Protocol {
    Q_OBJECT
public:
    Z53Protocol();

    int type() const override { return kZ53ModelId; }
    bool probeConnected() const { return probeConnected_; }
    static QString getModelName(int);

signals:
    void probeConnectionChanged(bool connected);

public slots:
    bool receiveData(QVariant& data) override;

private:
    bool probeConnected_ = false;
};

class Z19Protocol : public Protocol {
    Q_OBJECT
public:
    Z19Protocol();

    void bind(int connId, QThread* worker) override;
    int type() const override { return kZ19ModelId; }

    bool readStatus(Z19_status& status) const;
    bool getParams(Z19_params& params) const;
    bool setParams(const Z19_params& params) const;
    bool getMCAParams(Z19_mca_params& params) const;
    bool setMCAParams(const Z19_mca_params& params) const;
    static QString getModelName(int);

signals:
    void spectrumData(std::shared_ptr<Z19_mca_spect> spectrum);

public slots:
    bool receiveData(QVariant& data) override;
};
