import Quorvel._quorvel  # registers the bound modules under their package names
