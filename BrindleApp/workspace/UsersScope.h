#pragma once
// Which people the users section lists: the users of a hub, or the friends.
enum class UsersScope { hub, favorites };
