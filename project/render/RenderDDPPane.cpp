/*
 * Offers the two options of a DDP image, stores them and turns them into one entry of the render's
 * format list. loadView() builds the controls, paneWillAppear() fills them from the stored
 * options, and a user's change goes through itemChanged() back to the store. instructions() reads
 * the controls rather than the store, so they must have been filled before it is asked.
 * reasonNotToContinue() looks past the pane to the workspace and the sheet's merged instructions.
 */
#include "project/render/RenderDDPPane.h"

#include "platform/foundation/CocoaFormat.h"
#include "platform/ui/WidgetExtension.h"
#include "project/core/QBLLocalizedString.h"
#include "project/document/Layer.h"
#include "project/document/Workspace.h"
#include "project/render/RenderPanel.h"

#include <QFormLayout>
#include <QVBoxLayout>

QBL_REGISTER_CLASS(RenderDDPPane, RenderFormatDetailsPane);

namespace {

// The stored key is spelled differently from the entry's.
const QString StoredCDText = QStringLiteral("includeCDTEXT");
const QString EntryCDText = QStringLiteral("includeCDText");
const QString MD5Method = QStringLiteral("md5Method");
const QString NoMD5 = QStringLiteral("none");

const RenderDefaults::Registration s_ddp("RenderDDPPane", [] {
    return QVariantMap{{StoredCDText, false}, {MD5Method, NoMD5}};
});

QString reason(const char* key)
{
    return QBLLocalizedString(QStringLiteral("RenderDDPPane_reason_") + QLatin1String(key));
}

// The DDP writer's checksum methods, as the script names them.
const char* const kMethods[] = {"none", "audioFileOnly", "allFiles", "masterFile"};

}  // namespace

QWidget* RenderDDPPane::loadView()
{
    auto* view = new QWidget;
    auto* outer = new QVBoxLayout(view);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new QFormLayout;
    outer->addLayout(form);
    outer->addStretch(1);
    m_md5MethodPopup = new QComboBox(view);
    // The title is localized, the item's data is the script's name. Storing, selecting and
    // rendering go by the data, so a title can change without touching stored options.
    for (const char* method : kMethods)
        m_md5MethodPopup->addItem(QBLLocalizedString(QStringLiteral("RenderDDPPane_md5_") + QLatin1String(method)),
                                  QString::fromLatin1(method));
    form->addRow(QBLLocalizedString(QStringLiteral("RenderDDPPane_md5")), m_md5MethodPopup);
    m_includeCDTextButton = new QCheckBox(QBLLocalizedString(QStringLiteral("RenderDDPPane_includeCDText")), view);
    form->addRow(QString(), m_includeCDTextButton);
    // Neither signal is sent by setCurrentIndex() or setChecked(), so filling the pane does not
    // write the options back.
    connect(m_md5MethodPopup, &QComboBox::activated, this, [this] { itemChanged(); });
    connect(m_includeCDTextButton, &QCheckBox::clicked, this, [this] { itemChanged(); });
    return view;
}

void RenderDDPPane::paneWillAppear()
{
    view();
    const QVariantMap settings = storedInstructions();
    m_includeCDTextButton->setChecked(RenderValues::boolean(settings.value(StoredCDText)));
    const int index = QBLExtension::indexOfItemWithData(*m_md5MethodPopup, RenderValues::string(settings.value(MD5Method)));
    // A stored method that no item carries gives index -1, raised here to 0, which is "none".
    m_md5MethodPopup->setCurrentIndex(std::max(index, 0));
}

void RenderDDPPane::itemChanged()
{
    view();
    storeInstructions({{StoredCDText, m_includeCDTextButton->isChecked() ? 1 : 0},
                       {MD5Method, m_md5MethodPopup->currentData().toString()}});
}

QVariantMap RenderDDPPane::instructions()
{
    view();
    QVariantMap entry{{QStringLiteral("format"), QStringLiteral("DDP")}};
    // Without checksums the key is left out altogether. With "allFiles" and the box ticked the
    // entry is {format: DDP, md5Method: allFiles, includeCDText: true}.
    if (const QString method = m_md5MethodPopup->currentData().toString(); !method.isEmpty() && method != NoMD5)
        entry.insert(MD5Method, method);
    if (m_includeCDTextButton->isChecked())
        entry.insert(EntryCDText, true);
    return entry;
}

// The first condition that fails gives the reason; an empty string lets the sheet go on.
QString RenderDDPPane::reasonNotToContinue()
{
    RenderPanel* sheet = panel();
    const Workspace* workspace = sheet ? sheet->workspace().get() : nullptr;
    if (!workspace)
        return QBLLocalizedString(QStringLiteral("RenderFormatDetailsPane_reason_noWorkspace"));
    const QVariantMap merged = sheet->instructions();
    if (!workspaceHasLabelOfType(workspace, QStringLiteral("track")))
        return reason("noTrack");
    if (const quint64 channels = workspaceRenderChannels(*workspace); channels != 2)
        return cocoaFormat(reason("notStereo"), channels);
    if (RenderValues::string(merged.value(QStringLiteral("content"))) != QLatin1String("workspace"))
        return reason("notWorkspace");
    if (RenderValues::boolean(merged.value(QStringLiteral("retainTail"))))
        return reason("tail");
    return {};
}
