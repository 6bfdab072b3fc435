#pragma once

// A desktop window without a native window behind it, for seeing what a component asks to
// have repainted and what the user would then see. The framework treats it as any window:
// repaint() on the hosted component or its children reaches the window's peer as an area of
// the window's pixels (scaled by the zoom), and paintDirty() paints the collected areas the way
// a native window does, through ComponentPeer::handlePaint clipped to them, into a persistent
// image of the window. paintAll() paints the whole window afresh for comparison.

#include <juce_gui_basics/juce_gui_basics.h>

namespace mallow::test
{
class OffscreenWindow : public juce::Component
{
public:
    // Holds `content` at its own position and goes on the desktop at the current global scale;
    // the window's pixels start out fully painted.
    explicit OffscreenWindow(juce::Component& content)
    {
        addAndMakeVisible(content);
        setSize(content.getRight(), content.getBottom());
        setVisible(true);
        addToDesktop(0);
        const auto size = peer().getBounds();
        shown = juce::Image(juce::Image::ARGB, size.getWidth(), size.getHeight(), true);
        peer().dirty = juce::RectangleList<int>(size.withZeroOrigin());
        paintDirty();
    }

    ~OffscreenWindow() override { removeFromDesktop(); }

    // Areas asked to be repainted since the last paintDirty(), in window pixels.
    const juce::RectangleList<int>& dirty() { return peer().dirty; }

    // An area of this component as the framework hands it to the peer: scaled to window pixels
    // and widened to whole pixels.
    juce::Rectangle<int> toWindowPixels(juce::Rectangle<int> area)
    {
        const auto size = peer().getBounds();
        const float sx = (float)size.getWidth() / (float)getWidth();
        const float sy = (float)size.getHeight() / (float)getHeight();
        return juce::Rectangle<float>((float)area.getX() * sx, (float)area.getY() * sy,
                                      (float)area.getWidth() * sx, (float)area.getHeight() * sy)
            .getSmallestIntegerContainer();
    }

    // Repaints the collected areas into the window's pixels, each cleared first as a
    // translucent native window clears them.
    void paintDirty()
    {
        auto& p = peer();
        if (p.dirty.isEmpty())
            return;
        for (const auto& area : p.dirty)
            shown.clear(area);
        juce::LowLevelGraphicsSoftwareRenderer context(shown);
        context.clipToRectangleList(p.dirty);
        p.dirty.clear();
        p.handlePaint(context);
    }

    const juce::Image& pixels() const { return shown; }

    juce::Image paintAll()
    {
        juce::Image image(juce::Image::ARGB, shown.getWidth(), shown.getHeight(), true);
        juce::LowLevelGraphicsSoftwareRenderer context(image);
        peer().handlePaint(context);
        return image;
    }

private:
    class Peer : public juce::ComponentPeer
    {
    public:
        Peer(juce::Component& owner, int flags) : juce::ComponentPeer(owner, flags) {}

        using juce::ComponentPeer::globalToLocal;
        using juce::ComponentPeer::localToGlobal;

        void* getNativeHandle() const override { return nullptr; }
        void setVisible(bool) override {}
        void setTitle(const juce::String&) override {}
        void setBounds(const juce::Rectangle<int>& newBounds, bool) override { bounds = newBounds; }
        juce::Rectangle<int> getBounds() const override { return bounds; }
        juce::Point<float> localToGlobal(juce::Point<float> position) override
        {
            return position + bounds.getPosition().toFloat();
        }
        juce::Point<float> globalToLocal(juce::Point<float> position) override
        {
            return position - bounds.getPosition().toFloat();
        }
        void setMinimised(bool) override {}
        bool isMinimised() const override { return false; }
        void setFullScreen(bool) override {}
        bool isFullScreen() const override { return false; }
        void setIcon(const juce::Image&) override {}
        bool contains(juce::Point<int> position, bool) const override
        {
            return bounds.withZeroOrigin().contains(position);
        }
        OptionalBorderSize getFrameSizeIfPresent() const override { return {}; }
        juce::BorderSize<int> getFrameSize() const override { return {}; }
        bool setAlwaysOnTop(bool) override { return false; }
        void toFront(bool) override {}
        void toBehind(juce::ComponentPeer*) override {}
        bool isFocused() const override { return false; }
        void grabFocus() override {}
        void textInputRequired(juce::Point<int>, juce::TextInputTarget&) override {}
        // As a native window does: only what lies inside the window is kept.
        void repaint(const juce::Rectangle<int>& area) override
        {
            dirty.add(area.getIntersection(bounds.withZeroOrigin()));
        }
        void performAnyPendingRepaintsNow() override {}
        void setAlpha(float) override {}
        juce::StringArray getAvailableRenderingEngines() override { return {"Software Renderer"}; }

        juce::RectangleList<int> dirty;

    private:
        juce::Rectangle<int> bounds;
    };

    juce::ComponentPeer* createNewPeer(int styleFlags, void*) override { return new Peer(*this, styleFlags); }

    Peer& peer() { return *static_cast<Peer*>(getPeer()); }

    juce::Image shown;
};
} // namespace mallow::test
