# The two commands of the README. Both install what is missing first: "run"
# only what building and starting the programs needs, "test" the test tools too.
.PHONY: run test

run:
	@bash scripts/install-deps.sh run
	cmake --preset programs
	cmake --build --preset programs
	@bash scripts/run.sh

test:
	@bash scripts/install-deps.sh test
	cmake --preset release
	cmake --build --preset release
	ctest --preset release
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset portable
	cmake --build --preset portable
	ctest --preset portable
