#pragma once
// The strip over the bar stack with one button per layer of the current
// workspace, the master layer first: a click makes that layer current.
// Buttons that do not fit are hidden from the right and their layers are
// offered in the more button's menu. Not a Bar: the content area makes it
// by its class name "LayersBar" and attaches it as it attaches the bars.

#include "platform/foundation/ObservationSet.h"
#include "platform/ui/GradientLayer.h"
#include "platform/ui/LayerHostWidget.h"
#include "platform/ui/TextLayer.h"
#include "platform/ui/ViewController.h"
#include "project/window/ContentArea.h"

#include <QPointer>

class Document;
class Layer;
class LayersBar;
class MoreButton;
class QAction;
class Workspace;

// The name, drawn by the layer itself: cut by whole characters until it fits.
class LayersBarButtonText : public TextLayer {
public:
    // Four graphemes at a time give way to "..." while the text is wider
    // than `width` and longer than four graphemes.
    static QString truncatedString(const QString& string, const QFont& font, double width);
    void drawInContext(Painter& painter) override;
};

class LayersBarButton : public GradientLayer {
public:
    static constexpr double Height = 17;
    static constexpr double MaximumWidth = 172;

    LayersBarButton();
    static std::shared_ptr<LayersBarButton> button() { return std::make_shared<LayersBarButton>(); }
    // The bold 11-point system font of the names.
    static QFont nameFont();

    QString name() const { return m_textLayer->string(); }
    // Sizes the button to the name.
    void setName(const QString& name);
    bool isMouseOver() const { return m_mouseOver; }
    void setMouseOver(bool over);
    bool isCurrent() const { return m_current; }
    void setCurrent(bool current);
    bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    // The name's colour in the plain look (the others draw white on grey).
    void setPlainTextColor(const QColor& color);
    // The text layer only: the gradient draws at the host's scale.
    void setContentsScale(double scale) override;
    void update();

    const std::shared_ptr<LayersBarButtonText>& textLayer() const { return m_textLayer; }
    const std::shared_ptr<GraphicsLayer>& innerShadowLayer() const { return m_innerShadowLayer; }

private:
    std::shared_ptr<LayersBarButtonText> m_textLayer;
    std::shared_ptr<GraphicsLayer> m_innerShadowLayer;
    bool m_mouseOver = false;
    bool m_current = false;
    bool m_pressed = false;
    QColor m_plainTextColor = QColor::fromRgbF(0.2f, 0.2f, 0.2f);
};

// The gradient strip with its bottom line, lighter while the window is not
// in front.
class LayersBarView : public QWidget {
    Q_OBJECT
public:
    explicit LayersBarView(QWidget* parent = nullptr);
    LayersBar* layersBar() const { return m_layersBar; }
    void setLayersBar(LayersBar* bar) { m_layersBar = bar; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<LayersBar> m_layersBar;
};

// Holds the buttons; hands pointer events to the bar.
class LayersBarButtonView : public LayerHostWidget {
    Q_OBJECT
public:
    explicit LayersBarButtonView(LayersBar* bar, QWidget* parent = nullptr);

protected:
    void mouseDown(const MouseEvent& event) override;
    void mouseMoved(const MouseEvent& event) override;
    bool event(QEvent* event) override;

private:
    QPointer<LayersBar> m_bar;
};

class LayersBar : public ViewController, public ContentAreaAttachable {
    Q_OBJECT
public:
    QBL_CLASS(LayersBar)
    static constexpr double Spacing = 4;
    static constexpr double MoreButtonWidth = 20;

    LayersBar();
    ~LayersBar() override;

    void setContentArea(ContentArea* area) override;
    ContentArea* contentArea() const { return m_contentArea; }
    std::shared_ptr<Document> document() const;
    std::shared_ptr<Workspace> currentWorkspace() const;

    // Index 0 the master layer's, i + 1 the workspace's layer i.
    const QList<std::shared_ptr<LayersBarButton>>& buttons() const { return m_buttons; }
    LayersBarButtonView* buttonView();
    LayerHostWidget* moreButtonView();
    const std::shared_ptr<MoreButton>& moreButton() const { return m_moreButton; }
    // The overflow menu, its items tagged (data) with the layer's index,
    // filled as it is about to show.
    QMenu* moreMenu() const;

    void update();
    // The menu is filled again when it next shows (at once while it shows).
    void updateMoreMenu();
    void updateLayout();
    void updateState();
    void didSelectLayerItem(QAction* item);
    // The plain name colour from the view's palette, for every button.
    void updatePalette();

    // Pointer handling of the button view, in its root's y-up points.
    void mouseMoved(QPointF point);
    void mouseExited();
    void mouseDown(const MouseEvent& event);

protected:
    QWidget* loadView() override;

private:
    std::shared_ptr<Layer> layerOfButton(qsizetype index) const;
    std::shared_ptr<LayersBarButton> makeButton(const std::shared_ptr<Layer>& layer);
    void beginObservingLayer(const std::shared_ptr<Layer>& layer);
    void endObservingLayer(const std::shared_ptr<Layer>& layer);
    void beginObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void endObservingCurrentWorkspace(const std::shared_ptr<Workspace>& workspace);
    void observeWorkspaceCurrent(const std::shared_ptr<Workspace>& workspace);
    void workspaceCurrentChanged(const std::shared_ptr<Workspace>& workspace);
    void layersChanged(const ToManyChange& change);
    void layerNameChanged(Layer* layer);
    void mouseReleased(QPointF point);
    QList<std::shared_ptr<LayersBarButton>> visibleButtonsAt(QPointF point) const;
    void applyContentsScale();
    void fillMoreMenu();

    QPointer<ContentArea> m_contentArea;
    std::weak_ptr<Document> m_document;
    std::shared_ptr<Workspace> m_currentWorkspace;
    QList<std::shared_ptr<LayersBarButton>> m_buttons;
    // Every button from this one on is hidden: placed and told the current
    // layer only as it comes into view, so a layer coming or going among
    // thousands does not move every button past the view.
    qsizetype m_hiddenFrom = 0;
    QPointer<LayersBarButtonView> m_buttonView;
    QPointer<LayerHostWidget> m_moreButtonView;
    std::shared_ptr<MoreButton> m_moreButton;
    bool m_moreMenuStale = true;
    ObservationSet m_observations;
    ToManyMirror<Workspace> m_workspaces;
    ToManyMirror<Layer> m_layers;
};
