// A small program built twice (SAMPLE_BUILD 1 and 2, the second with one
// more function and a changed constant), the game executable whose two
// versions the delta end-to-end test patches from one to the other. What
// it computes does not matter; it is never run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

#if SAMPLE_BUILD == 2
const int Stages = 12;
#else
const int Stages = 10;
#endif

struct Enemy {
    std::string Name;
    int Health, Attack;
};

std::vector<Enemy> Enemies(int stage)
{
    std::vector<Enemy> list;
    for (int i = 0; i < stage + 2; i++)
        list.push_back({ "enemy" + std::to_string(stage) + "-" + std::to_string(i), 10 * (stage + i), stage + 3 * i });
    return list;
}

#if SAMPLE_BUILD == 2
// The second build's new function: a boss at the end of every stage.
Enemy Boss(int stage)
{
    Enemy e = { "boss" + std::to_string(stage), 100 * stage, 7 * stage };
    if (stage % 3 == 0)
        e.Attack += 5;
    return e;
}
#endif

int Fight(const std::vector<Enemy>& enemies, int hero)
{
    int turns = 0;
    for (const Enemy& e : enemies) {
        int health = e.Health;
        while (health > 0 && hero > 0) {
            health -= 7 + turns % 5;
            hero -= e.Attack / 3;
            turns++;
        }
    }
    return hero > 0 ? turns : -turns;
}

std::map<std::string, int> Scores(int stages)
{
    std::map<std::string, int> scores;
    for (int s = 1; s <= stages; s++) {
        std::vector<Enemy> list = Enemies(s);
#if SAMPLE_BUILD == 2
        list.push_back(Boss(s));
#endif
        std::sort(list.begin(), list.end(), [](const Enemy& a, const Enemy& b) { return a.Health < b.Health; });
        scores["stage" + std::to_string(s)] = Fight(list, 500 + 40 * s);
    }
    return scores;
}

} // namespace

int main(int argc, char** argv)
{
    std::map<std::string, int> scores = Scores(argc > 1 ? atoi(argv[1]) : Stages);
    for (const auto& s : scores)
        printf("%s: %d\n", s.first.c_str(), s.second);
    return 0;
}
