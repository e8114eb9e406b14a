#pragma once
// Protocol object of the Z86 spectrometric unit (model id 9), its worker
// that polls the unit in the device object's worker thread whenever the
// unit announces new data (status-info state 88), and the Z86's spectrum.

#include <QMetaType>
#include <QString>

#include <memory>

#include "device/z86_comm.h"
#include "protocols/poll_worker.h"
#include "protocols/spectrum.h"
#include "protocols/z52_protocol.h"

Q_DECLARE_METATYPE(Z86_status)
Q_DECLARE_METATYPE(Z86_stab_log_entry)

class Z86Spectrum : public Spectrum {
    Q_OBJECT
    Q_PROPERTY(unsigned pileup READ pileup WRITE setPileup)
    Q_PROPERTY(QString type READ type WRITE setType)
public:
    Z86Spectrum(const QList<int>& counts, unsigned long long live, unsigned long long clock,
                unsigned int total, unsigned int sequence, float fwhm, unsigned pileup,
                const QString& type);

    unsigned pileup() const { return pileup_; }
    void setPileup(unsigned v) { pileup_ = v; }
    QString type() const { return type_; }
    void setType(const QString& v) { type_ = v; }

    // Adds the other's pileup (when it has one); a "Stabilization" spectrum
    // added to a "Second" one makes the sum "Stabilization".
    Spectrum& operator+=(const Spectrum& other) override;

private:
    unsigned pileup_ = 0;
    QString type_;
};

class Z86Protocol : public Z52Protocol {
    Q_OBJECT
public:
    enum StabState : int32_t { STAB_OFF = 0, STAB_ON = 1, STAB_RUNNING = 2 };
    enum DeviceFilePaths { SPEC_SEC512 = 1, SPEC_SEC1024 = 2, SPEC_STAB512 = 4, STATUS = 8 };

    Z86Protocol();
    ~Z86Protocol() override;

    void bind(int connId, QThread* worker) override;
    void unbind() override;
    int type() const override { return kZ86ModelId; }

    bool getParams(Z86_params& params) const;
    bool setParams(const Z86_params& params) const;
    bool getMCAParams(Z86_mca_params& params) const;
    bool setMCAParams(const Z86_mca_params& params) const;
    bool readStatus(Z86_status& status) const;
    bool getStatus(Z86_status& status);
    bool getStab(StabState& state) const;
    bool setStab(StabState state) const;
    bool stabLogClear() const;
    bool stabLogInfo(unsigned& word2, unsigned& word0, unsigned& word1, unsigned& word3) const;
    bool stabLogRead(unsigned index, unsigned base, Z86_stab_log_entry& entry) const;
    // Asks the worker for an entry; it arrives through stabLogEntry. False
    // when there is no worker.
    bool stabLogRead(unsigned index, unsigned base) const;
    // Z86_energy_calib; false (nothing changed) when it has no finite result.
    bool energyCalib(float p1, float p2, float q1, float q2, float exponent, unsigned short& hv,
                     short& offset, short& gain, int& coarse) const;

    static QString getFilePath(DeviceFilePaths path);
    static QString getModelName(int);
    static bool isLogEntryValid(const Z86_stab_log_entry& entry);

    // The current worker (null when unbound or bound without a thread).
    const QObject* worker() const { return worker_.get(); }

signals:
    void spectrumSecLin(std::shared_ptr<Spectrum> spectrum);
    void spectrumSecRaw(std::shared_ptr<Spectrum> spectrum);
    void spectrumStab(std::shared_ptr<Spectrum> spectrum);
    void statusChanged(const Z86_status& status);
    void stabEntryAdded(const Z86_stab_log_entry& entry);
    void stabLogEntry(const Z86_stab_log_entry& entry);
    void readStatus();
    void stabLogEntryRead(uint32_t index, uint32_t base) const;

public slots:
    bool receiveData(QVariant& data) override;

private:
    WorkerSlot worker_;
};

namespace detail {

class Z86AsyncHandler : public PollWorker {
    Q_OBJECT
public:
    Z86AsyncHandler(int connId, std::shared_ptr<QRecursiveMutex> mutex);
    ~Z86AsyncHandler() override;

signals:
    void spectrumSecLin(std::shared_ptr<Spectrum> spectrum);
    void spectrumSecRaw(std::shared_ptr<Spectrum> spectrum);
    void spectrumStab(std::shared_ptr<Spectrum> spectrum);
    void statusChanged(const Z86_status& status);
    void stabEntryAdded(const Z86_stab_log_entry& entry);
    void stabLogEntry(const Z86_stab_log_entry& entry);

public slots:
    // Reads the comparison base (run first, in the worker thread).
    void start();
    void readStatus();
    void stabLogRead(uint32_t index, uint32_t base);

private:
    std::shared_ptr<Spectrum> readSpectrum(Z86Protocol::DeviceFilePaths path);

    std::unique_ptr<Z86_status> base_;
};

} // namespace detail
