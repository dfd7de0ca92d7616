#pragma once
// The layer tree: plain C++ layers in y-up points, owned by their superlayer
// through shared_ptr. Changes are collected and committed once per event-loop
// pass by the host widget (LayerHostWidget): layout first, then display
// (drawInContext into a cache at the contents scale), then damage of only the
// rectangles that changed. Nothing animates implicitly; opacity transitions
// are opt-in, and explicit animations change presentation values only.

#include "platform/ui/ImageBuffer.h"
#include "platform/ui/SublayerList.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

class GraphicsLayer;
class Painter;
class QCursor;
class QPainter;

// Autoresizing flags (the values the layout code writes as numbers).
inline constexpr unsigned kCALayerNotSizable = 0;
inline constexpr unsigned kCALayerMinXMargin = 1;
inline constexpr unsigned kCALayerWidthSizable = 2;
inline constexpr unsigned kCALayerMaxXMargin = 4;
inline constexpr unsigned kCALayerMinYMargin = 8;
inline constexpr unsigned kCALayerHeightSizable = 16;
inline constexpr unsigned kCALayerMaxYMargin = 32;

// One axis of autoresizing (x with the X flags, y with the Y flags): a
// superlayer's change of `delta` is shared evenly by the flexible parts;
// a length never goes below 0.
void autoresizeAxis(bool minFlexible, bool sizeFlexible, bool maxFlexible, double& origin, double& length, double delta);

// Drawing and layout done by another object (a controller) for a layer.
// Not owned by the layer; clear it before the delegate goes away.
class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    virtual void drawLayer(GraphicsLayer& layer, Painter& painter);
    virtual void layoutSublayersOfLayer(GraphicsLayer& layer);
};

// An explicit animation of "opacity" (the only animated key): from -> to over
// `duration` seconds, optionally reversing, repeated `repeatCount` times
// (infinity: forever). Only what is drawn changes; opacity() keeps the model value.
struct LayerAnimation {
    QString keyPath = QStringLiteral("opacity");
    double fromValue = 0;
    double toValue = 1;
    double duration = 0.25;
    bool autoreverses = false;
    double repeatCount = 1;
    double beginTime = -1;  // clock time; set when added unless given

    static constexpr double repeatForever = std::numeric_limits<double>::infinity();
    // The value at clock time `time`, or none once the animation has ended.
    std::optional<double> valueAt(double time) const;
};

// The false-colour filter: dark parts take color0, light parts color1.
struct FalseColor {
    QColor color0;
    QColor color1 = QColor::fromRgbF(1.0f, 0.9f, 0.8f, 1.0f);
};

// Where a composite leaves the pixels under layers that keep their backdrop.
class BackdropKeeper {
public:
    virtual ~BackdropKeeper() = default;
    // Within `area` (the device's points), `device` now holds all that lies
    // under `layer`, which is about to be composited over it.
    virtual void keepBackdrop(const GraphicsLayer& layer, const QImage& device, const QRect& area) = 0;
};

// What the root of a hosted tree reports to its host.
class LayerTreeHost {
public:
    virtual ~LayerTreeHost() = default;
    virtual void layerTreeNeedsCommit() = 0;
    // `subtree` is about to leave the tree (still attached).
    virtual void layersWillLeaveTree(GraphicsLayer& subtree) = 0;
    virtual void layerStartedAnimating(GraphicsLayer& layer) = 0;
    // Pixels per point for layers that have not set their own contents scale.
    virtual double hostContentsScale() const { return 1; }
};

class GraphicsLayer : public std::enable_shared_from_this<GraphicsLayer> {
public:
    enum class ContentsGravity { Center, Resize };

    GraphicsLayer();
    virtual ~GraphicsLayer();
    GraphicsLayer(const GraphicsLayer&) = delete;
    GraphicsLayer& operator=(const GraphicsLayer&) = delete;

    static std::shared_ptr<GraphicsLayer> layer() { return std::make_shared<GraphicsLayer>(); }

    // Geometry. The frame is derived from bounds, position, anchor point and
    // transform; setting it keeps the anchor point and the bounds' origin.
    QRectF bounds() const { return m_bounds; }
    // Virtual: subclasses follow size changes (autoresizing sets the frame,
    // which sets the bounds).
    virtual void setBounds(const QRectF& bounds);
    QPointF position() const { return m_position; }
    void setPosition(QPointF position);
    QPointF anchorPoint() const { return m_anchorPoint; }
    void setAnchorPoint(QPointF anchorPoint);
    QRectF frame() const;
    void setFrame(const QRectF& frame);
    // Applied about the anchor point (a rotation turns counter-clockwise).
    QTransform transform() const { return m_transform; }
    void setTransform(const QTransform& transform);
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    // Own coordinates -> superlayer coordinates.
    QTransform transformToSuperlayer() const;

    // Tree.
    GraphicsLayer* superlayer() const { return m_superlayer; }
    const SublayerList& sublayers() const { return m_sublayers; }
    void addSublayer(std::shared_ptr<GraphicsLayer> layer);
    void insertSublayer(std::shared_ptr<GraphicsLayer> layer, std::size_t index);
    void insertSublayerAbove(std::shared_ptr<GraphicsLayer> layer, const GraphicsLayer* sibling);
    void insertSublayerBelow(std::shared_ptr<GraphicsLayer> layer, const GraphicsLayer* sibling);
    void removeFromSuperlayer();
    // Many layers out of their superlayers at once: one pass over each
    // superlayer's list, where one removal at a time searches and shifts it
    // for every layer.
    static void removeFromSuperlayers(const std::vector<GraphicsLayer*>& layers);
    // This layer's place in its superlayer's list (sublayers().size() when it
    // has none), found near where it was last put rather than by a search.
    std::size_t indexInSuperlayer();
    // Restacks this layer to `index` of its superlayer's list (as counted
    // without it), staying in the tree: a pointer session on it goes on.
    void moveInSuperlayer(std::size_t index);
    // The sublayers become `layers`, in that order: those not listed leave,
    // those from elsewhere join. Only layers whose stacking changed are told
    // (didMoveToSuperlayer) and redrawn in place, so a long list restacked
    // after one change costs one pass, not one search per layer.
    void setSublayers(std::vector<std::shared_ptr<GraphicsLayer>> layers);

    // Appearance.
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity);
    QColor backgroundColor() const { return m_backgroundColor; }  // invalid: none
    void setBackgroundColor(const QColor& color);
    QColor borderColor() const { return m_borderColor; }
    void setBorderColor(const QColor& color);
    double borderWidth() const { return m_borderWidth; }
    void setBorderWidth(double width);
    double cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(double radius);
    bool masksToBounds() const { return m_masksToBounds; }
    void setMasksToBounds(bool masks);
    // An image shown unless the layer draws (its size in points is its pixel
    // size divided by the contents scale).
    QImage contents() const { return m_contents; }
    void setContents(const QImage& image);
    ContentsGravity contentsGravity() const { return m_gravity; }
    void setContentsGravity(ContentsGravity gravity);
    // Pixels per point of the drawing: the layer's own once set, else the
    // host's (its screen's ratio) from the layer's last display on.
    double contentsScale() const { return m_ownContentsScale ? m_contentsScale : m_hostScale; }
    virtual void setContentsScale(double scale);
    bool hasOwnContentsScale() const { return m_ownContentsScale; }
    QColor shadowColor() const { return m_shadowColor; }
    void setShadowColor(const QColor& color);
    double shadowOpacity() const { return m_shadowOpacity; }
    void setShadowOpacity(double opacity);
    double shadowRadius() const { return m_shadowRadius; }
    void setShadowRadius(double radius);
    QPointF shadowOffset() const { return m_shadowOffset; }  // y-up
    void setShadowOffset(QPointF offset);
    // The mask's alpha (in this layer's coordinates) cuts this layer and its sublayers.
    const std::shared_ptr<GraphicsLayer>& mask() const { return m_mask; }
    void setMask(std::shared_ptr<GraphicsLayer> mask);
    const std::optional<FalseColor>& falseColor() const { return m_falseColor; }
    void setFalseColor(std::optional<FalseColor> falseColor);

    // Display: drawInContext runs at the next commit after setNeedsDisplay
    // (however often it was called) and its drawing is kept as the contents.
    void setNeedsDisplay();
    // Only `rect` (bounds coordinates) drawn again over the kept drawing, and
    // only it repainted: drawInContext runs clipped to it. A whole display
    // pending, no drawing kept at the present size, or a shadow, mask or
    // false colour (whose look depends on all of it) makes it a whole one.
    void setNeedsDisplayInRect(const QRectF& rect);
    bool needsDisplay() const { return m_needsDisplay; }
    bool needsDisplayOnBoundsChange() const { return m_needsDisplayOnBoundsChange; }
    void setNeedsDisplayOnBoundsChange(bool on) { m_needsDisplayOnBoundsChange = on; }
    void displayIfNeeded();
    // Draws in bounds coordinates (y-up). The default asks the delegate.
    virtual void drawInContext(Painter& painter);
    // Whether the last display drew anything.
    bool hasDrawnContents() const { return !m_drawn.isNull(); }
    // The cached drawing's size in pixels (empty when nothing is drawn).
    QSize drawnPixelSize() const { return m_drawn.size(); }
    // The area drawInContext may draw in: the bounds, or more for layers
    // whose drawing is not held to them (a shape's path).
    virtual QRectF drawingBounds() const { return m_bounds; }

    // Layout: layoutSublayers runs at the next commit, before any display.
    void setNeedsLayout();
    bool needsLayout() const { return m_needsLayout; }
    void layoutIfNeeded();
    // The default asks the delegate (the layout manager).
    virtual void layoutSublayers();
    // A layer whose layout reads its sublayers (which of them to show) is
    // laid out whenever its list changes or one of them is to be laid out,
    // before they are.
    void setLayoutReadsSublayers(bool reads) { m_layoutReadsSublayers = reads; }
    LayerDelegate* delegate() const { return m_delegate; }
    void setDelegate(LayerDelegate* delegate) { m_delegate = delegate; }

    // Hit testing. `point` is in the superlayer's coordinates; the answer is
    // the deepest visible layer containing it (sublayers front to back),
    // never outside a layer that masks to its bounds.
    virtual GraphicsLayer* hitTest(QPointF point);
    // `point` in own coordinates.
    virtual bool containsPoint(QPointF point) const;

    // Conversions between any two layers of one tree; nullptr stands for the
    // tree's outer space (the host's y-up coordinates).
    QPointF convertPointToLayer(QPointF point, const GraphicsLayer* layer) const;
    QPointF convertPointFromLayer(QPointF point, const GraphicsLayer* layer) const;
    QRectF convertRectToLayer(const QRectF& rect, const GraphicsLayer* layer) const;
    QRectF convertRectFromLayer(const QRectF& rect, const GraphicsLayer* layer) const;
    // Own coordinates -> the tree's outer space.
    QTransform transformToTree() const;
    // The superlayer's coordinates -> own.
    QPointF convertPointFromSuperlayer(QPointF point) const;

    // Hooks.
    // After the layer joined or left a superlayer (superlayer() tells which).
    virtual void didMoveToSuperlayer() {}
    // The cursor this layer wants under the pointer; none by default.
    virtual std::optional<QCursor> cursorWithModifiers(Qt::KeyboardModifiers modifiers) const;

    // Draws this layer and its sublayers, as now presented, in this layer's
    // own coordinates (the painter maps y-up points; its position and
    // transform are not applied).
    void renderInContext(Painter& painter) const;
    // The same into an image of the bounds at `scale` pixels per point.
    QImage renderImage(double scale = 1) const;

    // Animation.
    bool animatesOpacity() const { return m_animatesOpacity; }
    // Opt in to a 0.25 s transition on each opacity change.
    void setAnimatesOpacity(bool animates) { m_animatesOpacity = animates; }
    void addAnimation(LayerAnimation animation, const QString& key);
    void removeAnimationForKey(const QString& key);
    const LayerAnimation* animationForKey(const QString& key) const;
    // Drops animations that have ended; true while any still runs.
    bool updateAnimations(double time);
    // The opacity drawn at clock time `time` (the model value unless animated).
    double presentationOpacity(double time) const;
    double presentationOpacity() const;

    // The host of the tree this layer belongs to (set on the root by the host).
    LayerTreeHost* host() const;
    void setHost(LayerTreeHost* host) { m_host = host; }

    // A layer that changes little but its opacity (a blinking line) may
    // have what lies under it kept by its host: showing or hiding it then
    // composites only it and what is drawn after it, not the layers under
    // it. Such a layer is composited on its own, never with alike siblings.
    bool keepsBackdrop() const { return m_keepsBackdrop; }
    void setKeepsBackdrop(bool keeps);

    // damage[from, to) of a commit came from the subtree of `layer`, which
    // keeps its backdrop: it changed nothing under that layer.
    struct OwnDamage {
        const GraphicsLayer* layer;
        std::size_t from, to;
    };
    // Used by the host on its root layer: lays out, displays and collects
    // the damaged rectangles (outer coordinates) of everything changed since
    // the last commit; `own` is told which came from layers that keep their
    // backdrop.
    void commit(std::vector<QRectF>& damage, std::vector<OwnDamage>* own = nullptr);
    // Composites the committed tree; `painter` maps the outer y-up space,
    // `clip` is the area to draw in the painter's device coordinates.
    // `backdrops`, for a painter on an image, is handed the pixels under
    // layers that keep their backdrop.
    void composite(QPainter& painter, const QTransform& outerToDevice, const QRectF& clip, double time,
                   BackdropKeeper* backdrops = nullptr) const;
    // Composites `layer` (of this tree) and all that is drawn after it, the
    // painter's device holding its backdrop within `clip`. False, having
    // drawn nothing, where a group around it (a mask, shadow or false
    // colour) draws from its own pixels, or it is not in this tree.
    bool compositeFrom(const GraphicsLayer& layer, QPainter& painter, const QTransform& outerToDevice,
                       const QRectF& clip, double time) const;
    // The outer-space area this layer and its sublayers covered at the last
    // commit (empty when hidden or never committed).
    QRectF committedSubtreeRect() const { return m_subtreeRect; }
    QRectF committedRect() const { return m_paintRect; }
    // Of a run of siblings that composite alike (the same pixels at the
    // same places), how many are drawn: those past it change no pixel of an
    // 8-bit image. Tests set 0 (all of them) to compare.
    static int compositedRepeats() { return s_compositedRepeats; }
    static void setCompositedRepeats(int repeats) { s_compositedRepeats = repeats; }
    // Whether thin images are blended into a host's image without the
    // painter (the same pixels); tests turn it off to compare.
    static void setDirectBlends(bool direct) { s_directBlends = direct; }
    // Drops the kept drawings of looks no layer shows now, which would
    // otherwise wait for the next sweep: a test that counts drawings starts
    // without the looks earlier tests kept.
    static void forgetUnusedDrawings();

protected:
    // Marks what the next commit must redraw or re-composite.
    enum Change : unsigned { ContentChange = 1, SubtreeChange = 2, PartialContentChange = 4 };
    void noteChange(unsigned change);
    // What a display keeps as the layer's drawing: drawInContext, unless
    // another layer keeps this one's drawing (one cache for a run of
    // siblings that lie one on another), when it draws nothing here.
    virtual void drawContents(Painter& painter) { drawInContext(painter); }
    // After setNeedsDisplay (an empty rect) or setNeedsDisplayInRect.
    virtual void displayRequested(const QRectF& rect) { (void)rect; }
    // A layer whose drawing depends only on its drawing bounds, its scale
    // and this key (a look many layers share: strips of one colour and
    // size) shows one kept image with the others of that look instead of
    // drawing its own; empty: its own drawing.
    virtual QString drawingKey() const { return {}; }
    // Asked before a whole display of a drawing of its own: true leaves the
    // kept drawing's pixels in the image drawContents draws on, for a layer
    // that moves what it can keep (a scroll) and clears and draws the rest
    // itself. Whether they are there (the same pixels, size and scale)
    // drawingKept() tells once the painter is in use; when not, the image
    // was cleared as for any display.
    virtual bool displaysOverKeptDrawing() const { return false; }
    bool drawingKept() const { return m_drawingKept; }

private:
    friend class LayerCompositor;
    static int s_compositedRepeats;
    static bool s_directBlends;

    GraphicsLayer* owner() const { return m_superlayer ? m_superlayer : m_maskOwner; }
    GraphicsLayer* root();
    void attach(std::shared_ptr<GraphicsLayer> layer, std::size_t index);
    void detachFromOwner();
    // Its index in the superlayer's list (the list's size when not there).
    std::size_t findInSuperlayer() const;
    void resizeWithOldSuperlayerSize(QSizeF oldSize);
    // Takes this layer out of its superlayer's changed sublayers.
    void unlistChange();
    void sublayersChanged()
    {
        if (m_layoutReadsSublayers)
            setNeedsLayout();
    }
    void display();
    // Draws m_partialRect again over the kept drawing; false when only a
    // whole display will do.
    bool displayPartially();
    bool animationsRunning() const { return !m_animations.empty(); }

    // What the commit's and the compositor's walks read of every layer each
    // frame comes first, in few cache lines: thousands of layers are walked
    // several times a frame, and their colder fields stay out of the way.
    QRectF m_bounds;
    QPointF m_position;
    QPointF m_anchorPoint{0.5, 0.5};
    GraphicsLayer* m_superlayer = nullptr;
    GraphicsLayer* m_maskOwner = nullptr;
    double m_opacity = 1;
    std::vector<std::pair<QString, LayerAnimation>> m_animations;  // in the order added
    unsigned m_autoresizingMask = kCALayerNotSizable;
    // What changed since the last commit (its rectangles and transform below).
    unsigned m_changes = 0;
    bool m_descendantChanged = false;
    bool m_visibleInTree = false;
    bool m_hidden = false;
    bool m_masksToBounds = false;
    bool m_needsDisplay = false;
    bool m_needsPartialDisplay = false;  // only m_partialRect
    bool m_needsDisplayOnBoundsChange = false;
    bool m_needsLayout = false;
    SublayerList m_sublayers;
    // The sublayers that changed, or have a change under them, since the
    // last commit (perhaps more): a commit walks these, not thousands of
    // unchanged siblings. A layer's place among its superlayer's is
    // m_changedIndex.
    std::vector<GraphicsLayer*> m_changedSublayers;
    static constexpr std::size_t kUnlisted = std::size_t(-1);
    std::size_t m_changedIndex = kUnlisted;
    // A sublayer left since the last commit: the extent is made again.
    bool m_sublayerLeft = false;
    QRectF m_subtreeRect;  // with the sublayers (the first look of a walk)
    // Changed by each commit that changed this layer or anything under it
    // (never the same value twice): an unchanged pair of siblings draws
    // alike, or not, as when last compared.
    std::uint64_t m_lookSerial = nextLookSerial();
    // The last answer of whether this layer draws as `with` does (an
    // earlier sibling), and the two looks it was given for.
    struct AlikeAnswer {
        const GraphicsLayer* with = nullptr;
        std::uint64_t withSerial = 0;
        std::uint64_t serial = 0;
        bool alike = false;
    };
    mutable AlikeAnswer m_alike;
    QRectF m_paintRect;    // own drawing, outer coordinates
    // The colour and opacity of a layer that was committed as one flat fill.
    struct CommittedFill {
        QRgba64 color;
        double opacity = 1;
        bool operator==(const CommittedFill&) const = default;
    };
    std::optional<CommittedFill> m_committedFill;
    QTransform m_transform;
    QTransform m_treeTransform;  // own -> outer, as committed
    QImage m_contents;
    QImage m_drawn;
    double m_drawnScale = 1;
    QColor m_backgroundColor;
    double m_borderWidth = 0;
    double m_cornerRadius = 0;
    QColor m_borderColor = Qt::black;
    double m_shadowOpacity = 0;
    QColor m_shadowColor = Qt::black;
    std::shared_ptr<GraphicsLayer> m_mask;
    std::optional<FalseColor> m_falseColor;
    ContentsGravity m_gravity = ContentsGravity::Resize;
    bool m_ownContentsScale = false;
    bool m_animatesOpacity = false;
    bool m_keepsBackdrop = false;
    bool m_layoutReadsSublayers = false;
    // During a display over the kept drawing: the image holds it.
    bool m_drawingKept = false;
    double m_contentsScale = 1;
    double m_hostScale = 1;

    // Where this layer was last placed in its superlayer's list: found there
    // or near it, a removal needs no search of a long list.
    std::size_t m_indexHint = 0;
    LayerTreeHost* m_host = nullptr;
    LayerDelegate* m_delegate = nullptr;
    QRectF m_partialRect;  // bounds coordinates
    // The pixels under m_drawn for a layer without a look: kept across
    // small size changes.
    ImageBuffer m_drawnBuffer;
    double m_shadowRadius = 3;
    QPointF m_shadowOffset{0, -3};

    // The last shadow and everything it was made from: the blur costs far
    // more than comparing, and most composites redraw an unchanged group.
    struct ShadowCache {
        QImage source;  // the group's pixels
        QColor color;
        double opacity = 0;
        double blurPixels = 0;
        QImage shadow;
        int pad = 0;
    };
    mutable std::optional<ShadowCache> m_shadowCache;

    static std::uint64_t nextLookSerial();
};
