"""python -m onefile_pack: the same as the onefile-pack command."""

import sys

from onefile_pack import main

sys.exit(main())
