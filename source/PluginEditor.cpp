#include "PluginEditor.h"
#include "NumberText.h"
#include "Parameters.h"
#include "QuarnBrand.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// Columns of the slider row: parameter, caption, tooltip (empty: none).
struct Column
{
    const char* paramId;
    const char* caption;
    const char* tooltip;
};

const std::array<Column, 6> columns{{
    {ParamIds::volume, "VOLUME", "Pump depth. Zero keeps the original volume."},
    {ParamIds::pan, "PAN", "Stereo balance motion. Mono input remains mono."},
    {ParamIds::filter, "FILTER", "Sweep the low-pass down by up to seven octaves."},
    {ParamIds::cutoff, "CUTOFF", "Low-pass ceiling. 20 kHz with Filter at zero is transparent."},
    {ParamIds::mix, "MIX", ""},
    {ParamIds::tempo, "BPM", ""},
}};

constexpr int cutoffColumn = 3;
constexpr int tempoColumn = 5;

// Window and display geometry, in editor pixels.
constexpr int editorWidth = 720;
constexpr int editorHeight = 590;
constexpr int refreshHz = 30;
constexpr float plotLeft = 40.0f;    // first curve column, 12 px inside the panel
constexpr int plotColumns = 638;     // columns after the first: x 40 to 678
constexpr float plotBottom = 251.0f; // y of shape value 0
constexpr float plotHeight = 87.0f;  // value 1 sits at y 164
const juce::Rectangle<int> displayPanel{28, 150, 662, 114}; // holds the curve, grid and marker
constexpr int clipMargin = 4; // plain background around the panel: nothing else lies this close
constexpr float gridTop = 158.0f;
constexpr float gridBottom = 256.0f;
// Borders of eight equal columns across the display panel: 28 + floor(662 k / 8).
constexpr std::array<int, 7> gridXs{110, 193, 276, 359, 441, 524, 607};

const juce::Rectangle<int> statusBox{165, 482, 255, 26}; // the status line: plain background
// Display scales above this are painted directly rather than kept in images of 16 times the
// window's pixels.
constexpr int largestCachedScale = 4;

// The composite is sorted into plain and detail tiles of this size, in editor pixels.
constexpr int tileWidth = 16;
constexpr int tileHeight = 4;
constexpr juce::uint32 mixedTile = 0; // no colour of the opaque composite: its alpha is 0
// A plain run narrower than this between two detail runs is copied with them: each copy has a
// fixed cost of about as many pixels' worth as the fill would save here.
constexpr int narrowestFill = 256;

int shapeIndex(const std::atomic<float>& raw)
{
    return static_cast<int>(raw.load());
}

void text(juce::Graphics& g, const juce::String& s, int x, int y, int w, int h)
{
    g.drawText(s, x, y, w, h, juce::Justification::left, true);
}

// The one colour of an area of an RGB image, or mixedTile.
juce::uint32 areaColour(const juce::Image::BitmapData& pixels, juce::Rectangle<int> area)
{
    const auto* first = pixels.getPixelPointer(area.getX(), area.getY());
    const auto stride = static_cast<std::size_t>(pixels.pixelStride);
    for (int x = 1; x < area.getWidth(); ++x)
        if (std::memcmp(first + static_cast<std::size_t>(x) * stride, first, stride) != 0)
            return mixedTile;
    const auto rowBytes = static_cast<std::size_t>(area.getWidth()) * stride;
    for (int y = area.getY() + 1; y < area.getBottom(); ++y)
        if (std::memcmp(pixels.getPixelPointer(area.getX(), y), first, rowBytes) != 0)
            return mixedTile;
    return reinterpret_cast<const juce::PixelRGB*>(first)->getInARGBMaskOrder();
}

// Typed text as the value parsers read it: a decimal comma, as many people type it, becomes a
// point ("2,5 kHz" read as 2 Hz).
juce::String typedNumber(const juce::String& typed)
{
    return typed.replaceCharacter(',', '.');
}

// Text without a digit (a cleared box, a word) has no value to take: it read as 0, which set MIX
// to 0 % and BPM to 30. The slider keeps its value then and shows it again.
bool holdsNumber(const juce::String& typed)
{
    return typed.containsAnyOf("0123456789");
}

bool topDown(const juce::Rectangle<int>& a, const juce::Rectangle<int>& b)
{
    return a.getY() != b.getY() ? a.getY() < b.getY() : a.getX() < b.getX();
}
} // namespace

// Lets a control be drawn into the editor's composite instead of into the window: in a cached
// pass the editor has already copied the control's pixels, so the control paints nothing.
class QuarnEditor::ControlCache : public juce::CachedComponentImage, private juce::ComponentListener
{
public:
    ControlCache(QuarnEditor& e, juce::Component& c) : editor(e), control(c)
    {
        control.addComponentListener(this);
    }

    ~ControlCache() override
    {
        if (!controlGone)
            control.removeComponentListener(this);
    }

    void paint(juce::Graphics& g) override
    {
        if (editor.paintingDirect)
            control.paintEntireComponent(g, false);
    }

    bool invalidateAll() override
    {
        editor.markStale(control.getBounds());
        return true;
    }

    // The whole control, whatever part of it changed: see refreshComposite.
    bool invalidate(const juce::Rectangle<int>&) override { return invalidateAll(); }

    void releaseResources() override {}

private:
    // A control that moves or hides uncovers what lay under it, which it does not repaint.
    void componentMovedOrResized(juce::Component&, bool, bool) override { editor.markAllStale(); }
    void componentVisibilityChanged(juce::Component&) override { editor.markAllStale(); }
    void componentBeingDeleted(juce::Component& c) override
    {
        c.removeComponentListener(this);
        controlGone = true;
    }

    QuarnEditor& editor;
    juce::Component& control;
    bool controlGone = false;
};

QuarnEditor::QuarnEditor(QuarnProcessor& p)
    : QuarnEditor(p, QuarnBrand::Logo_png, QuarnBrand::Logo_pngSize)
{
}

QuarnEditor::QuarnEditor(QuarnProcessor& p, const void* logoData, int logoSize)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    setLookAndFeel(&look);

    logo = loadLogo(logoData, logoSize);

    auto& params = processorRef.parameters;
    const int current = shapeIndex(*params.getRawParameterValue(ParamIds::shape));
    for (int i = 0; i < 6; ++i)
    {
        auto& button = shapeButtons[static_cast<std::size_t>(i)];
        button.setButtonText(shapes[i]);
        addAndMakeVisible(button);
        button.setToggleState(current == i, juce::dontSendNotification);
        button.onClick = [this, i]
        {
            auto* shape = processorRef.parameters.getParameter(ParamIds::shape);
            shape->beginChangeGesture();
            shape->setValueNotifyingHost(shape->convertTo0to1(static_cast<float>(i)));
            shape->endChangeGesture();
        };
    }

    rateBox.addItemList(rates, 1);
    addAndMakeVisible(rateBox);
    rateAttachment =
        std::make_unique<ComboBoxBinding>(*params.getParameter(ParamIds::rate), rateBox);

    hostButton.setButtonText("HOST SYNC");
    hostButton.setClickingTogglesState(true);
    addAndMakeVisible(hostButton);
    hostAttachment =
        std::make_unique<ButtonBinding>(*params.getParameter(ParamIds::host), hostButton);

    for (int i = 0; i < 6; ++i)
    {
        const auto index = static_cast<std::size_t>(i);
        auto& slider = sliders[index];
        slider.setSliderStyle(i == tempoColumn ? juce::Slider::LinearHorizontal
                                               : juce::Slider::RotaryHorizontalVerticalDrag);
        slider.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 100, 22);
        addAndMakeVisible(slider);
        sliderAttachments[index] =
            std::make_unique<SliderBinding>(*params.getParameter(columns[index].paramId), slider);

        // Installed after the binding, which brings its own functions. The value's unit comes
        // from the parameter table.
        const auto unit = quarn::params[quarn::findParam(columns[index].paramId)].unit;
        // The parameter's own reading, as a host's field has it, takes "5 kHz" and "2,5".
        std::function<double(const juce::String&)> parse = slider.valueFromTextFunction;
        if (unit == quarn::ParamUnit::percent)
        {
            slider.textFromValueFunction = [](double v)
            { return juce::String(juce::roundToInt(v * 100.0)) + "%"; };
            parse = [](const juce::String& t) { return t.getDoubleValue() / 100.0; };
        }
        else
        {
            const juce::String suffix = unit == quarn::ParamUnit::hertz ? " Hz" : "";
            slider.textFromValueFunction = [suffix](double v)
            { return juce::String(juce::roundToInt(v)) + suffix; };
        }
        slider.valueFromTextFunction = [parse, &slider](const juce::String& t)
        { return holdsNumber(t) ? parse(typedNumber(t)) : slider.getValue(); };
        slider.updateText();

        auto& label = labels[index];
        label.setText(columns[index].caption, juce::dontSendNotification);
        label.setJustificationType(juce::Justification::centred);
        label.setFont(juce::Font(11.0f, juce::Font::bold));
        addAndMakeVisible(label);
    }

    for (int i = 0; i <= cutoffColumn; ++i)
        sliders[static_cast<std::size_t>(i)].setTooltip(
            columns[static_cast<std::size_t>(i)].tooltip);
    rateBox.setTooltip("Shared cycle length; D = dotted, T = triplet.");

    // A slider builds its value box when its text-box style is set, before it has a parent,
    // so the box took its colours from the default look. Rebuilding it now gives it ours:
    // value text in textBright and an invisible outline.
    sendLookAndFeelChange();

    for (auto* child : getChildren())
        child->setCachedComponentImage(new ControlCache(*this, *child));
    // Every pixel is painted, so the window need not paint what lies beneath.
    setOpaque(true);

    setSize(editorWidth, editorHeight);
    startTimerHz(refreshHz);
}

QuarnEditor::~QuarnEditor()
{
    // No tick may run while members die, and no child may keep pointing at the look.
    stopTimer();
    setLookAndFeel(nullptr);
    for (auto* child : getChildren())
        if (dynamic_cast<ControlCache*>(child->getCachedComponentImage()) != nullptr)
            child->setCachedComponentImage(nullptr);
}

juce::Image QuarnEditor::loadLogo(const void* data, int size)
{
    auto image = juce::ImageCache::getFromMemory(data, size);
    if (!image.isValid())
        return {};

    const int width = image.getWidth();
    const int height = image.getHeight();
    int minX = width, minY = height, maxX = 0, maxY = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (image.getPixelAt(x, y).getAlpha() != 0)
            {
                minX = std::min(minX, x);
                minY = std::min(minY, y);
                maxX = std::max(maxX, x + 1);
                maxY = std::max(maxY, y + 1);
            }

    if (maxX - minX > 0 && maxY - minY > 0)
        return image.getClippedImage({minX, minY, maxX - minX, maxY - minY});
    return image;
}

juce::Path QuarnEditor::curvePath(int shape)
{
    juce::Path path;
    path.startNewSubPath(plotLeft, plotBottom - plotHeight * quarn::shapeValue(shape, 0.0));
    for (int j = 1; j <= plotColumns; ++j)
    {
        const double cycles = static_cast<double>(j) / plotColumns;
        const double phase = cycles - std::floor(cycles);
        const float v = quarn::shapeValue(shape, phase);
        path.lineTo(static_cast<float>(j) + plotLeft, v * -plotHeight + plotBottom);
    }
    return path;
}

int QuarnEditor::markerX(float phase)
{
    return static_cast<int>(plotLeft) + static_cast<int>(static_cast<float>(plotColumns) * phase);
}

juce::String QuarnEditor::statusText(bool locked, float bpm)
{
    return juce::String(locked ? "HOST LOCKED  /  " : "FREE RUN  /  ") + numberText(bpm, 1) +
           " BPM";
}

void QuarnEditor::paint(juce::Graphics& g)
{
    // Images are kept at whole display scales only: there a copy lands on the very pixels a
    // direct painting would produce. Other scales are painted as they come. (The images are
    // drawn with the editor at the origin, as a window paints a tick's repaint of it; where a
    // larger repaint puts the editor elsewhere, direct painting itself rounds the translated
    // curve a little differently.)
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int wholeScale = juce::roundToInt(scale);
    paintingDirect = !caching || static_cast<float>(wholeScale) != scale || wholeScale < 1 ||
                     wholeScale > largestCachedScale;
    const bool locked = processorRef.hostLocked.load();
    const float bpm = processorRef.displayBpm.load();
    if (paintingDirect)
    {
        paintLayers(g, stillLayer | statusLayer | markerLayer,
                    shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape)),
                    statusText(locked, bpm));
        return;
    }

    // The text is built only when the snapshot's tempo or lock moves, and redrawn when it reads
    // differently.
    if (!statusKnown || locked != shownLocked || bpm != shownBpm)
    {
        const auto status = statusText(locked, bpm);
        if (status != shownStatus)
        {
            shownStatus = status;
            markStale(statusBox);
        }
        statusKnown = true;
        shownLocked = locked;
        shownBpm = bpm;
    }

    refreshComposite(wholeScale);
    const auto toEditor = juce::AffineTransform::scale(1.0f / static_cast<float>(cacheScale));
    for (const auto& piece : pieces)
    {
        if (piece.pixels.isNull())
        {
            // The fill writes the very pixels a copy would: the area's one opaque colour.
            g.setColour(piece.colour);
            g.fillRect(piece.area);
        }
        else
        {
            g.setColour(juce::Colours::black); // opaque: the image is copied as it is
            g.drawImageTransformed(piece.pixels,
                                   toEditor.translated(piece.area.getPosition().toFloat()));
        }
    }
    paintLayers(g, markerLayer, stillShape, {});
}

void QuarnEditor::refreshComposite(int scale)
{
    const int shape = shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape));
    const int width = std::max(1, getWidth() * scale);
    const int height = std::max(1, getHeight() * scale);
    if (scale != cacheScale || composite.getWidth() != width || composite.getHeight() != height)
    {
        // Opaque images: copying them into the window's image is a plain copy of each pixel.
        stillImage = juce::Image(juce::Image::RGB, width, height, false);
        composite = juce::Image(juce::Image::RGB, width, height, false);
        cacheScale = scale;
        stillValid = false;
    }

    const auto toPixels = juce::AffineTransform::scale(static_cast<float>(scale));
    if (!stillValid || shape != stillShape)
    {
        // A new shape changes the display panel only, and no control lies on it. The clip
        // keeps clear of the panel's rounded edge, which would be smoothed differently where
        // a clip cuts it.
        const auto changed = stillValid ? displayPanel.expanded(clipMargin) : getLocalBounds();
        juce::Graphics sg(stillImage);
        sg.reduceClipRegion(changed * scale);
        sg.addTransform(toPixels);
        paintLayers(sg, stillLayer, shape, {});
        markStale(changed);
        stillShape = shape;
        stillValid = true;
    }

    if (stale.isEmpty())
        return;

    // Taken first: a control that repaints while it is drawn here stays stale for next time.
    juce::RectangleList<int> area;
    area.swapWith(stale);
    // Every control touched is drawn whole. The renderer smooths a shape's edge differently
    // where a clip cuts through it, so a control drawn in parts would not match its picture
    // drawn in one go.
    for (bool grown = true; grown;)
    {
        grown = false;
        for (auto* child : getChildren())
            if (child->isVisible() && area.intersectsRectangle(child->getBounds()) &&
                !area.containsRectangle(child->getBounds()))
            {
                area.add(child->getBounds());
                grown = true;
            }
    }
    juce::RectangleList<int> pixels;
    for (const auto& r : area)
        pixels.addWithoutMerging(r * scale);

    juce::Graphics cg(composite);
    cg.reduceClipRegion(pixels);
    cg.drawImageAt(stillImage, 0, 0);
    cg.addTransform(toPixels);
    if (area.intersectsRectangle(statusBox))
        paintLayers(cg, statusLayer, stillShape, shownStatus);
    // As the framework paints children: in order, each clipped to its bounds. Children that
    // are not ours paint themselves in the window, as usual.
    for (auto* child : getChildren())
    {
        if (!child->isVisible() || !area.intersectsRectangle(child->getBounds()) ||
            dynamic_cast<ControlCache*>(child->getCachedComponentImage()) == nullptr)
            continue;
        juce::Graphics::ScopedSaveState saved(cg);
        if (cg.reduceClipRegion(child->getBounds()))
        {
            cg.setOrigin(child->getPosition());
            child->paintEntireComponent(cg, false);
        }
    }
    cutPieces(area);
}

void QuarnEditor::cutPieces(const juce::RectangleList<int>& changed)
{
    const auto bounds = getLocalBounds();
    const int columns = (bounds.getWidth() + tileWidth - 1) / tileWidth;
    const int rows = (bounds.getHeight() + tileHeight - 1) / tileHeight;
    const auto tileCount = static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows);
    auto toSort = changed;
    std::vector<Piece> previous;
    if (tileColumns == columns && tileColours.size() == tileCount)
        previous.swap(pieces);
    else
    {
        tileColours.assign(tileCount, mixedTile);
        tileColumns = columns;
        toSort = bounds;
    }
    pieces.clear();

    auto tileArea = [&bounds](int column, int row)
    {
        return juce::Rectangle<int>(column * tileWidth, row * tileHeight, tileWidth, tileHeight)
            .getIntersection(bounds);
    };
    auto tile = [&](int column, int row) -> juce::uint32&
    { return tileColours[static_cast<std::size_t>(row * columns + column)]; };

    {
        const juce::Image::BitmapData pixels(composite, juce::Image::BitmapData::readOnly);
        for (const auto& r : toSort)
        {
            const auto within = r.getIntersection(bounds);
            if (within.isEmpty())
                continue;
            for (int row = within.getY() / tileHeight; row <= (within.getBottom() - 1) / tileHeight;
                 ++row)
                for (int column = within.getX() / tileWidth;
                     column <= (within.getRight() - 1) / tileWidth; ++column)
                    tile(column, row) = areaColour(pixels, tileArea(column, row) * cacheScale);
        }
    }

    // Runs of equal tiles along each row of tiles; a run that the next row repeats exactly
    // grows downwards, so that large plain areas take a few fills.
    struct Run
    {
        int first, end, top;
        juce::uint32 colour;
    };
    auto close = [&](const Run& run, int row)
    {
        const auto area = tileArea(run.first, run.top).getUnion(tileArea(run.end - 1, row - 1));
        if (run.colour != mixedTile)
        {
            pieces.push_back({area, juce::Colour(run.colour), {}});
            return;
        }
        // A copy of its own, rows side by side, is read faster than a part of the composite.
        const auto same = std::lower_bound(previous.begin(), previous.end(), area,
                                           [](const Piece& p, const juce::Rectangle<int>& r)
                                           { return topDown(p.area, r); });
        if (same != previous.end() && same->area == area && same->pixels.isValid() &&
            !changed.intersectsRectangle(area))
            pieces.push_back(std::move(*same));
        else
            pieces.push_back({area, {}, composite.getClippedImage(area * cacheScale).createCopy()});
    };
    std::vector<Run> open, next;
    for (int row = 0; row <= rows; ++row)
    {
        next.clear();
        for (int column = 0; row < rows && column < columns;)
        {
            int end = column + 1;
            while (end < columns && tile(end, row) == tile(column, row))
                ++end;
            const bool narrowGap = !next.empty() && next.back().colour == mixedTile &&
                                   end < columns && tile(end, row) == mixedTile &&
                                   (end - column) * tileWidth < narrowestFill;
            const auto colour = narrowGap ? mixedTile : tile(column, row);
            if (!next.empty() && next.back().colour == colour)
                next.back().end = end;
            else
                next.push_back({column, end, row, colour});
            column = end;
        }
        std::size_t j = 0;
        for (auto& run : next)
        {
            while (j < open.size() && open[j].first < run.first)
                close(open[j++], row);
            if (j < open.size() && open[j].first == run.first && open[j].end == run.end &&
                open[j].colour == run.colour)
                run.top = open[j++].top;
        }
        while (j < open.size())
            close(open[j++], row);
        std::swap(open, next);
    }
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return topDown(a.area, b.area); });
}

void QuarnEditor::markStale(juce::Rectangle<int> area)
{
    if (!area.isEmpty())
        stale.add(area);
}

void QuarnEditor::markAllStale()
{
    stale = getLocalBounds();
}

void QuarnEditor::lookAndFeelChanged()
{
    stillValid = false; // the typeface may have changed with the look
    markAllStale();
}

void QuarnEditor::paintLayers(juce::Graphics& g, int layers, int shape, const juce::String& status)
{
    // One sequence for all layers, so that painting them together keeps the original order.
    // Apart, the order still holds: the marker lies on the display panel, its grid and curve,
    // which come first either way, and the status line lies on plain background.
    const bool still = (layers & stillLayer) != 0;

    if (still)
    {
        g.fillAll(Palette::background);

        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::bold));
        text(g, "TESSOLY  /  MOVEMENT FX", 28, 17, 430, 20);

        g.setColour(Palette::textBright);
        g.setFont(juce::Font(42.0f, juce::Font::bold));
        text(g, "QUARN", 25, 40, 300, 55);

        if (logo.isValid())
        {
            g.setColour(Palette::logoPanel);
            g.fillRoundedRectangle(546.0f, 16.0f, 145.0f, 70.0f, 8.0f);
            g.drawImageWithin(logo, 556, 23, 125, 56, juce::RectanglePlacement::centred, false);
        }

        g.setColour(Palette::displayPanel);
        g.fillRoundedRectangle(28.0f, 150.0f, 662.0f, 114.0f, 12.0f);

        g.setColour(Palette::gridLine);
        for (const int x : gridXs)
            g.drawVerticalLine(x, gridTop, gridBottom);

        g.setColour(Palette::accent);
        g.strokePath(curvePath(shape), juce::PathStrokeType(2.5f), juce::AffineTransform());
    }

    if ((layers & markerLayer) != 0)
    {
        g.setColour(Palette::textBright);
        g.drawVerticalLine(markerX(processorRef.displayPhase.load()), gridTop, gridBottom);
    }

    if (still)
    {
        g.setColour(Palette::textBright);
        g.setFont(juce::Font(13.0f, juce::Font::plain));
        text(g, "ONE SHAPE. THREE WAYS TO MOVE.", 28, 105, 510, 30);
    }

    if ((layers & statusLayer) != 0)
    {
        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::plain));
        text(g, status, statusBox.getX(), statusBox.getY(), statusBox.getWidth(),
             statusBox.getHeight());
    }

    if (still)
    {
        g.setColour(Palette::gridLine);
        g.drawHorizontalLine(530, 28.0f, 690.0f);

        g.setColour(Palette::textMuted);
        g.setFont(juce::Font(11.0f, juce::Font::plain));
        text(g, "QUARN 0.1.0  /  MODULATION AUDIO FX", 28, 544, 430, 24);
    }
}

void QuarnEditor::resized()
{
    for (int i = 0; i < 6; ++i)
        shapeButtons[static_cast<std::size_t>(i)].setBounds(28 + 112 * i, 283, 104, 34);
    for (int i = 0; i < 5; ++i)
    {
        labels[static_cast<std::size_t>(i)].setBounds(25 + 137 * i, 344, 122, 22);
        sliders[static_cast<std::size_t>(i)].setBounds(25 + 137 * i, 365, 122, 112);
    }
    rateBox.setBounds(552, 106, 138, 32);
    hostButton.setBounds(28, 482, 122, 26);
    labels[tempoColumn].setBounds(430, 485, 45, 20);
    sliders[tempoColumn].setBounds(475, 477, 215, 37);
}

void QuarnEditor::timerCallback()
{
    // What a host's automation changed on the audio thread since the last tick.
    for (auto& binding : sliderAttachments)
        binding->showPending();
    rateAttachment->showPending();
    hostAttachment->showPending();
    const int current = shapeIndex(*processorRef.parameters.getRawParameterValue(ParamIds::shape));
    for (int i = 0; i < 6; ++i)
        shapeButtons[static_cast<std::size_t>(i)].setToggleState(current == i,
                                                                 juce::dontSendNotification);
    repaint();
}
