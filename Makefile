# The two commands of the README. Both install what is missing first.
.PHONY: run test deps

deps:
	@bash scripts/install-deps.sh

run: deps
	cmake --preset release
	cmake --build --preset release
	@bash scripts/run.sh

test: deps
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset portable
	cmake --build --preset portable
	ctest --preset portable
