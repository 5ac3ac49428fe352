/*
 * Entry point: the framework macro creates the application object and runs it.
 */
#include "KorvelQuenraApplication.h"

START_JUCE_APPLICATION (KorvelQuenraApplication)
