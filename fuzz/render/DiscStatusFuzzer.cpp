// Bytes as simulated CD writers: the device list (addresses, names, what
// each can do, whether it is attached), each drive's disc (state, tray,
// kind, blank, free sectors) and speeds, and the workspace's length. The
// burn sheet's disc pane reads the list twice, as drives come and go, and
// fills its table each time. Whatever the drives say, "device" in its
// instructions names a listed writer, and it can burn only on a blank CD
// with room for the workspace and its pregap.

#include "platform/disc/SimulatedDiscDrive.h"
#include "platform/ui/UiClock.h"
#include "project/document/Document.h"
#include "project/document/Workspace.h"
#include "project/render/BurnPanel.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>
#include <cstring>

namespace {

// Reads the input front to back. Past the end byte() gives zero, and raw() is built on byte(), so
// a value cut short is filled up with zeros and callers need no length checks.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    template <class T>
    T raw()
    {
        T value{};
        unsigned char buffer[sizeof(T)] = {};
        for (unsigned char& b : buffer)
            b = byte();
        std::memcpy(&value, buffer, sizeof(T));
        return value;
    }
    bool empty() const { return m_at >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

// Builds zero to four drives. Addresses may repeat or be empty, since each is picked
// independently. The order of the reads is the input's layout, so moving one changes what existing
// inputs mean. An exhausted input gives an empty list.
QList<SimulatedDiscDrive::Settings> drives(Bytes& in)
{
    static const char* const addresses[] = {"sim:0", "sim:1", "sim:2", "", "/dev/null"};
    QList<SimulatedDiscDrive::Settings> list;
    const int count = in.byte() % 5;
    for (int i = 0; i < count; ++i) {
        SimulatedDiscDrive::Settings d;
        const uint8_t flags = in.byte();
        d.address = QString::fromLatin1(addresses[in.byte() % 5]);
        d.vendor = QString::fromLatin1(QByteArray(1 + in.byte() % 3, char('A' + in.byte() % 26)));
        // Bit 3 is inverted, so a zero byte means an attached drive. Flags 33 (1 + 32) give an
        // attached CD writer with its tray closed and its disc marked blank.
        d.writesCD = flags & 1;
        d.canOpenTray = flags & 2;
        d.capabilities.cdText = flags & 4;
        d.attached = !(flags & 8);
        d.media.trayOpen = flags & 16;
        d.media.blank = flags & 32;
        d.media.media = DiscMediaStatus::Media(in.byte() % 3);
        d.media.kind = DiscMediaStatus::Kind(in.byte() % 3);
        d.media.freeSectors = in.raw<quint64>();
        d.capabilities.writeSpeeds.clear();
        // Up to four speeds of any int value, zero and negative included; check() requires that
        // none of those reach the speed popup.
        const int speeds = in.byte() % 5;
        for (int s = 0; s < speeds; ++s)
            d.capabilities.writeSpeeds.append(in.raw<int>());
        list.append(d);
    }
    return list;
}

// Keeps hold of the backend that DiscDevices uses, so each round can swap the drives beneath the
// same panel.
struct Sheet {
    std::shared_ptr<SimulatedDiscDrive::DeviceBackend> backend = std::make_shared<SimulatedDiscDrive::DeviceBackend>();
    DocumentPtr document;
    std::shared_ptr<BurnPanel> panel;
};

// Built on the first call and kept for the whole process, so the pane carries its state from one
// input to the next. The environment is set before QApplication is constructed, because Qt chooses
// its platform plugin then. argc and argv are static because QApplication needs them to outlive
// it.
Sheet& sheet()
{
    static int argc = 1;
    static char name[] = "fuzz_disc_status";
    static char* argv[] = {name, nullptr};
    static QTemporaryDir* home = new QTemporaryDir;
    static Sheet* made = [] {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path()));
        qputenv("QT_QPA_PLATFORM", "offscreen");
        UiClock::setDurationsZeroed(true);
        new QApplication(argc, argv);
        auto* s = new Sheet;
        DiscDevices::setBackend(s->backend);
        s->document = Document::document();
        s->panel = std::dynamic_pointer_cast<BurnPanel>(ViewController::create("BurnPanel"));
        if (!s->panel)
            std::abort();
        s->panel->setWorkspace(s->document->currentWorkspace());
        s->panel->view();
        return s;
    }();
    return *made;
}

// Refreshes the pane first, then tests its instructions and its permission to burn separately: a
// device named in the instructions must be a listed writer even when canBurn() is false.
void check(BurnDiscPane& pane, double length)
{
    pane.updateCurrentDeviceStatus();
    const QVariantMap instructions = pane.instructions();
    if (instructions.contains("device")) {
        const auto device = DiscDevices::shared().device(instructions.value("device").toString());
        if (!device || !device->writesCD())
            std::abort();
    }
    if (!pane.canBurn())
        return;
    const auto device = pane.currentDevice();
    if (!device)
        std::abort();
    const DiscMediaStatus status = device->status();
    const bool blankCD = status.media == DiscMediaStatus::Media::Present && status.blank
                         && status.kind != DiscMediaStatus::Kind::Other;
    if (!blankCD || BurnDiscPane::sectorsNeeded(length) > status.freeSectors)
        std::abort();
    // Entry 0 is exempt; each later entry must carry a speed above zero.
    for (int i = 1; i < pane.speedPopup()->count(); ++i)
        if (pane.speedPopup()->itemData(i).toInt() <= 0)
            std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sheet& s = sheet();
    Bytes in(data, size);
    // Any bit pattern, so the length can be negative, NaN or infinite. The same value goes to
    // check(), which works out the sectors from it.
    const double length = in.raw<double>();
    s.document->currentWorkspace()->setLength(length);
    BurnDiscPane& pane = *s.panel->discPane();
    // The second round replaces the list under a pane that may still have a drive from the first
    // one selected.
    for (int round = 0; round < 2; ++round) {
        s.backend->setDrives(drives(in));
        DiscDevices::shared().poll();
        check(pane, length);
        // An empty popup would make the remainder below divide by zero. Calling deviceChanged()
        // directly runs it even when the index picked is already the current one.
        if (pane.devicePopup()->count() > 0) {
            pane.devicePopup()->setCurrentIndex(in.byte() % pane.devicePopup()->count());
            pane.deviceChanged();
            check(pane, length);
        }
        // An odd byte works the device control, after which the pane must still agree with the
        // drive's status. An exhausted input reads as zero and skips this.
        if (in.byte() & 1) {
            pane.deviceControl();
            check(pane, length);
        }
    }
    return 0;
}
