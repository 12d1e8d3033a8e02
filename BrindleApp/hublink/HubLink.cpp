// Library anchor: the hub link's classes live in their own files beside this one.
