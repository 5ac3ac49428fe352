#pragma once

/** Reaches a framework member that has no accessor, where the framework offers no other way to
    do what the caller needs. The pointer to the member is taken in an explicit instantiation, the
    one place the language exempts from access checks.

    A tag names the member's type and declares `memberOf`; it lives in this namespace (so that
    the friend below defines the function it declares) under a name no other source uses:

        namespace privateMember
        {
        struct ProcessorListeners
        {
            using Type = juce::Array<juce::AudioProcessorListener*> juce::AudioProcessor::*;
            friend Type memberOf (ProcessorListeners);
        };
        template struct Expose<ProcessorListeners, &juce::AudioProcessor::listeners>;
        }

    and the member reads as `object.*memberOf (privateMember::ProcessorListeners {})`. */
namespace privateMember
{
template <typename Tag, typename Tag::Type member>
struct Expose
{
    friend typename Tag::Type memberOf (Tag) { return member; }
};
} // namespace privateMember
