#pragma once
// The one rule by which a full table of peers' claims (greetings, invitations) makes room for a
// newcomer: the host or user holding the most gives up its oldest claim. A newcomer holding
// none always gets in; one holding some only in place of a holder of at least two more, so
// holders of equal shares do not push each other out in turn.
struct PeerGiveWay {
    // Whether a holder of `held` claims gives one up to a newcomer whose host holds `newcomer`.
    static constexpr bool gives(int held, int newcomer) { return held > newcomer + 1 || (newcomer == 0 && held > 0); }
};
