#include "support/PlayerFixture.h"
#include "kit/RepaintRecorder.h"

// The player's tick (run at the end of the surface's) must cost no paint while nothing it shows
// changes, and a palette change must repaint the band only: the editor below is far larger and
// repaints on its own.

namespace
{
    bool intersectsAny (const juce::RectangleList<int>& areas, juce::Rectangle<int> r)
    {
        for (const auto& a : areas)
            if (a.intersects (r))
                return true;
        return false;
    }
}

TEST_F (PlayerFixture, TickInvalidatesOnlyWhatChanged)
{
    player->setVisible (true);   // an invisible component drops its repaints before any recorder sees them
    auto& rec = testkit::RepaintRecorder::install (*player);
    const auto band = juce::Rectangle<int> (0, 0, player->getWidth(), player->editor.getY());
    ASSERT_GT (band.getHeight(), 0);

    player->tick();
    rec.take();

    {
        SCOPED_TRACE ("idle");
        for (int i = 0; i < 5; ++i)
            player->tick();
        EXPECT_TRUE (rec.take().isEmpty());
    }

    {
        SCOPED_TRACE ("the button text changes once");
        player->bassOn = true;
        player->tick();
        const auto areas = rec.take();
        EXPECT_TRUE (areas.containsRectangle (player->playButton.getBounds())) << areas.getBounds().toString();
        EXPECT_FALSE (intersectsAny (areas, player->editor.getBounds())) << areas.getBounds().toString();

        player->tick();
        player->tick();
        EXPECT_TRUE (rec.take().isEmpty());
        player->bassOn = false;
        player->tick();
        rec.take();
    }

    // Each mode change of the palette repaints the band and nothing of the editor; the same
    // mode again repaints nothing.
    const struct { const char* name; float morph; bool space; } modes[] {
        { "ruin", 1.0f, false }, { "space", 0.0f, true }, { "quenra", 0.0f, false } };
    for (const auto& m : modes)
    {
        SCOPED_TRACE (m.name);
        set ("morph", m.morph);
        player->processor.uiSpace = m.space;
        rec.take();   // what the parameter's own listeners repainted is theirs, not the tick's

        player->tick();
        const auto areas = rec.take();
        EXPECT_TRUE (areas.containsRectangle (band)) << areas.getBounds().toString();
        EXPECT_FALSE (intersectsAny (areas, player->editor.getBounds())) << areas.getBounds().toString();

        player->tick();
        EXPECT_TRUE (rec.take().isEmpty());
    }
}
