#pragma once

#include <juce_graphics/juce_graphics.h>

/** The library keeps these light colours whatever palette the surface shows. */
namespace libraryColours
{
inline const juce::Colour paper { 0xffeeeee7 }, ink { 0xff20231f }, rule { 0xffcaccbf }, highlight { 0xffdfff42 },
    accent { 0xffff542d };
} // namespace libraryColours
