#pragma once
// The inspectors of the effect library's collections and of the shape
// library's shapes, opened from their rows in the window's popover.
// The effect collection's shows a picture (a shape's curve, the stored
// editor snapshot fitted with a shadow, or a default picture), its name
// (editable for the user's own collections), what it holds, its category
// and whether it is a favourite; changes go to the collection, which the
// effects database writes. The shape's shows its title, its curve and the
// shortcut of the command that applies it, recorded there.

#include "platform/foundation/ObservationSet.h"
#include "project/window/PopoverContent.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>

class EffectsCollection;
class EffectsCollectionEffect;
class QBLCommandControl;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class Shape;

class EffectLibraryPopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(EffectLibraryPopoverContent)
    static constexpr int SnapshotWidth = 200;
    static constexpr int SnapshotHeight = 140;
    // Points around the fitted snapshot, room for its shadow.
    static constexpr double SnapshotInset = 3;
    static constexpr double ShadowBlur = 3;
    // A shape collection's curve, in points.
    static constexpr int CurveSize = 72;
    // Decoding a stored snapshot may take no more (megabytes).
    static constexpr int SnapshotAllocationLimit = 64;

    EffectLibraryPopoverContent();
    ~EffectLibraryPopoverContent() override;

    std::shared_ptr<EffectsCollection> collection() const { return m_collection; }
    // Observes the name, category and favourite flag; shows nothing itself.
    void setCollection(const std::shared_ptr<EffectsCollection>& collection);

    void update() override;
    void updateSnapshot();
    void updateName();
    void updateDetails();
    void updateCategory();
    void updateFavorite();
    // The controls' actions.
    void nameChanged();
    void categoryChanged();
    void toggleFavorite();

    enum class Picture { None, Curve, Snapshot, Default };
    Picture picture() const { return m_picture; }
    QLabel* snapshotView() const { return m_snapshotView; }
    QLineEdit* titleText() const { return m_titleText; }
    QLabel* detailsText() const { return m_detailsText; }
    QComboBox* categoryPopup() const { return m_categoryPopup; }
    QToolButton* favoriteButton() const { return m_favoriteButton; }

    // The category names the menu offers ("none" first: no category).
    static QStringList categoryNames();
    // Where stored snapshots come from: the effects database by default.
    using SnapshotSource = std::function<QByteArray(const EffectsCollectionEffect&)>;
    static SnapshotSource setSnapshotSource(SnapshotSource source);
    // A stored snapshot decoded within the allocation limit; null for
    // anything that does not decode.
    static QImage decodeSnapshot(const QByteArray& data);
    // The snapshot fitted into a picture of `viewSize` points at `ratio`,
    // top left, inset on every side and shadowed; null for an empty
    // snapshot or view.
    static QImage fittedSnapshot(const QImage& snapshot, QSizeF viewSize, qreal ratio);

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<EffectsCollection> m_collection;
    ObservationSet m_observations;
    Picture m_picture = Picture::None;
    QLabel* m_snapshotView = nullptr;
    QLineEdit* m_titleText = nullptr;
    QLabel* m_detailsText = nullptr;
    QComboBox* m_categoryPopup = nullptr;
    QToolButton* m_favoriteButton = nullptr;
};

class ShapePopoverContent : public PopoverContent {
    Q_OBJECT
public:
    QBL_CLASS(ShapePopoverContent)
    ShapePopoverContent();
    ~ShapePopoverContent() override;

    std::shared_ptr<Shape> shape() const { return m_shape; }
    void setShape(const std::shared_ptr<Shape>& shape) { m_shape = shape; }
    // Filled once, when the view is set.
    void update() override;

    QLabel* titleText() const { return m_titleText; }
    QLabel* imageView() const { return m_imageView; }
    QBLCommandControl* commandControl() const { return m_commandControl; }

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<Shape> m_shape;
    QLabel* m_titleText = nullptr;
    QLabel* m_imageView = nullptr;
    QBLCommandControl* m_commandControl = nullptr;
};

// The pictures these inspectors draw in code, by name:
// "EffectLibraryPopoverContent_snapshot_default" (the snapshot's size) and
// "EffectLibraryPopoverContent_favorite_normal" and "..._selected" (16 x 16);
// null for other names.
QImage libraryPopoverImage(const QString& name, qreal ratio);
