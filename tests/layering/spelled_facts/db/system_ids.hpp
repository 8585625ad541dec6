// Literals that join at compile time: ORLIX_FILED("c") yields (c.type = 'user' OR c.id LIKE
// 'project-%').
#define ORLIX_TRASH_ID "system:trash"
#define ORLIX_TRASH_ID_SQL "'" ORLIX_TRASH_ID "'"
#define ORLIX_FILED(c) "(" c ".type = 'user' OR " c ".id LIKE 'project-%')"
