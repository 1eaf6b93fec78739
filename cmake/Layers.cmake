# The libraries from the bottom up. A library may include headers of the libraries before it
# in this list and of itself, never of one after it; the programs and their tests sit on top.
set(KREL_LAYERS platform foundation crypto session msn uikit gui setupguide pkikeyring app)
