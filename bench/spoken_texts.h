#pragma once
// The English texts the speech benchmarks have espeak-ng speak, with their punctuation (it pauses
// at full stops as a speaker does, and the general model cuts at pauses).
namespace tovalen::bench {

// About 12 s of speech.
inline constexpr const char* TWELVE_SECONDS =
    "The weather this morning was cold and clear, so we walked to the station instead of taking "
    "the bus, and on the way we talked about the plans for the new library.";
// Its first quarter.
inline constexpr const char* QUARTER_MINUTE =
    "The weather this morning was cold and clear, so we walked to the station instead of taking "
    "the bus. Along the way we talked about the plans for the new library and the park beside the "
    "river.";
// About a minute of speech.
inline constexpr const char* MINUTE =
    "The weather this morning was cold and clear, so we walked to the station instead of taking "
    "the bus. Along the way we talked about the plans for the new library and the park beside the "
    "river. The city council wants to open the building next spring, but the work has been slow "
    "because of the rain. My brother thinks the project will cost more than anyone expected. He "
    "says that every large building in this town has taken twice as long as the first estimate. "
    "I told him that the old school was finished on time, and he laughed and said that was forty "
    "years ago. When we reached the station the train was already waiting, and we found two seats "
    "near the window. The trip to the city takes about an hour, and I spent most of it reading the "
    "newspaper while he slept. On the way home it started to rain again.";

}  // namespace tovalen::bench
