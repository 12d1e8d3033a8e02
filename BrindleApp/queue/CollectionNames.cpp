#include "BrindleApp/queue/CollectionRouter.h"

// The given names that mark a folder as a person's, split at white space. Seven Cyrillic names
// stand here with both "е" and "ё", and a few Latin names in two groups; the key form folds them.
const char *CollectionRouter::givenNamesText()
{
    return
        // 151: Russian female given names with everyday and diminutive forms (a few Tatar and Caucasian names among them).
        "Александра Саша Сашенька Шура Алла Алина Алена Алёна Аленка Алёнка Анастасия Настя Настюша Настенька\n"
        "Анна Аня Анечка Анюта Нюра Антонина Тоня Валентина Валя Варвара Варя Вера Верочка Вероника Ника\n"
        "Виктория Вика Галина Галя Дарья Даша Дашенька Диана Евгения Женя Екатерина Катя Катюша Катенька\n"
        "Елена Лена Леночка Елизавета Лиза Лизонька Жанна Зинаида Зина Зоя Инна Ирина Ира Иринка Карина Кира\n"
        "Клавдия Клава Кристина Ксения Ксюша Лариса Лара Лидия Лида Любовь Люба Любаша Людмила Люда Люся\n"
        "Маргарита Рита Марина Мария Маша Машенька Маруся Милана Надежда Надя Наденька Наталья Наташа Ната\n"
        "Нина Оксана Ольга Оля Оленька Полина Поля Раиса Светлана Света Светик Серафима Сима Снежана Софья\n"
        "Соня Сонечка Стефания Таисия Тая Тамара Татьяна Таня Танечка Ульяна Юлия Юля Юленька Яна Ярослава\n"
        "Ася Есения Злата Василиса Алиса Милена Эвелина Эльвира Регина Камила Лейла Гульнара Гуля Зарина\n"
        "Диляра Айгуль Альбина Розалия Фатима Мадина Нелли Олеся Лилия Лиля Виолетта Элеонора Арина Дина Эмма\n"
        "Луиза Лана Ангелина Майя\n"
        // 90: Russian male given names with everyday forms.
        "Александр Алексей Леша Лёша Алёша Анатолий Толя Андрей Андрюша Антон Аркадий Артем Артём Борис Боря\n"
        "Вадим Валентин Валерий Валера Василий Вася Виктор Витя Виталий Владимир Вова Володя Владислав Влад\n"
        "Всеволод Геннадий Гена Георгий Гоша Григорий Гриша Даниил Данила Денис Дмитрий Дима Евгений Егор\n"
        "Иван Ваня Игорь Илья Кирилл Константин Костя Леонид Лёня Лев Максим Макс Михаил Миша Никита Николай\n"
        "Коля Олег Павел Паша Петр Пётр Петя Роман Рома Руслан Семен Семён Сергей Сережа Степан Тимур Федор\n"
        "Фёдор Юрий Юра Ярослав Ринат Эльдар Тимофей Арсений Глеб Матвей Станислав Стас Святослав Эдуард\n"
        // 118: Latin-script forms of Russian female names, often several transliterations of one name.
        "Masha Mashka Marusya Katya Katia Katyusha Kate Olya Olia Sveta Svetlana Lena Lenochka Elena Yelena\n"
        "Natasha Natalia Natalya Tanya Tania Tatiana Tatyana Irina Irinka Ira Yulia Yuliya Yulya Anya Anechka\n"
        "Anastasia Nastya Nastia Dasha Daria Darya Ksenia Kseniya Ksusha Ksyusha Sonya Sonia Sofia Sofya\n"
        "Polina Polya Alena Alyona Alina Alisa Marina Margarita Rita Vika Viktoria Viktoriya Nadia Nadya\n"
        "Nadezhda Lyuba Lyubov Luba Lyuda Lyudmila Ludmila Galya Galina Valya Valentina Vera Verochka Zhenya\n"
        "Evgenia Evgeniya Lida Lidiya Lilia Liliya Liza Elizaveta Yana Zoya Inna Oksana Olesya Lesya Larisa\n"
        "Lara Raisa Sasha Sashenka Alexandra Aleksandra Tonya Antonina Varya Varvara Kira Karina Milana\n"
        "Snezhana Ulyana Yaroslava Vasilisa Taisiya Stefaniya Serafima Zlata Arina Nelly Lilya Violetta\n"
        "Angelina Maya Mayya Dina Lana Nonna\n"
        // 64: Latin-script forms of Russian male names and their short forms.
        "Andrey Andrei Aleksey Alexey Alexei Aleksandr Dmitriy Dmitri Mitya Dima Sergey Sergei Seryozha\n"
        "Serezha Vladimir Volodya Vova Mikhail Misha Nikolay Nikolai Kolya Pavel Pasha Evgeniy Yevgeny Yuriy\n"
        "Yura Igor Oleg Ivan Vanya Anton Boris Borya Viktor Vitya Vitaliy Vadim Denis Kirill Konstantin\n"
        "Kostya Maksim Maxim Roman Roma Artem Artyom Egor Yegor Ilya Stepan Fedor Fyodor Grigoriy Grisha\n"
        "Timur Gleb Matvey Arseniy Petya Stas Stanislav\n"
        // 236: Female given names in Latin script: German, Italian, Spanish, Portuguese, French, Polish, Czech, Scandinavian, some Russian.
        "Anna Anastasia Anika Anja Barbara Bianca Carmen Caroline Christina Claudia Cornelia Daniela Diana\n"
        "Doris Dorothea Edith Elisabeth Elke Emilia Emma Erika Eva Franziska Frieda Gabriele Gerda Gisela\n"
        "Greta Hanna Hannah Heike Helena Helga Hilde Irene Iris Jana Johanna Julia Jutta Karin Katharina\n"
        "Katrin Klara Kerstin Laura Leonie Lisa Luisa Magdalena Maria Marie Melanie Monika Nadine Nicole Nina\n"
        "Paula Regina Renate Rosa Sabine Sandra Sara Silke Simone Sonja Stefanie Susanne Tanja Theresa Ulrike\n"
        "Ursula Ute Vanessa Verena Yulia Sofia Natalia Alessandra Alessia Angela Antonella Beatrice Benedetta\n"
        "Camilla Chiara Elisa Federica Francesca Gaia Giorgia Giulia Ilaria Ludovica Marta Martina Noemi\n"
        "Paola Roberta Serena Silvia Veronica Alba Andrea Beatriz Belen Carla Carolina Catalina Cristina\n"
        "Esther Gloria Ines Isabel Josefa Lola Lorena Lucia Manuela Mercedes Nerea Nuria Pilar Raquel Rocio\n"
        "Rosario Teresa Adriana Bruna Fernanda Gabriela Juliana Leticia Luana Mariana Rafaela Amelie Brigitte\n"
        "Camille Chantal Claire Colette Elodie Emilie Isabelle Juliette Louise Manon Margaux Nathalie Sophie\n"
        "Sylvie Agnieszka Beata Dorota Ewa Grazyna Joanna Katarzyna Magda Malgorzata Zofia Hana Jitka Lenka\n"
        "Marketa Petra Tereza Zuzana Astrid Birgit Freja Ingrid Karoline Linnea Maja Sigrid Solveig Tove Ylva\n"
        "Zoe Pia Olga Natascha Tamara Inga Milena Vesna Adele Agathe Aline Annika Antje Berit Carina Clara\n"
        "Dagmar Edda Elfriede Elsa Frauke Gesine Hedwig Henriette Ilse Imke Insa Jolanda Kirsten Liesel Lotte\n"
        "Mareike Meike Nele Rieke Svenja Tabea Wiebke Wilma Ottilie Philippa Rebekka Swantje Vittoria Viviana\n"
        "Alma Ramona Marlene Wilhelmine Roswitha Waltraud Hildegard Gudrun Irmgard Liselotte\n"
        // 128: Male given names in Latin script of the same kind.
        "Alex Alexander Andreas Andrej Anton Christian Daniel David Dieter Dominik Erik Felix Florian Frank\n"
        "Georg Gerhard Hans Harald Heinz Helmut Jan Jens Joachim Johannes Jonas Josef Julian Jurgen Karl\n"
        "Klaus Lars Lukas Manfred Marcel Marco Markus Martin Matthias Max Michael Moritz Niklas Norbert\n"
        "Oliver Patrick Paul Peter Philipp Rainer Ralf Reinhard Robert Rolf Sebastian Simon Stefan Steffen\n"
        "Sven Thomas Tobias Torsten Ulrich Uwe Volker Walter Werner Wolfgang Alessandro Antonio Carlo Davide\n"
        "Emanuele Enrico Fabio Federico Francesco Giacomo Giorgio Giovanni Giuseppe Lorenzo Luca Luigi\n"
        "Massimo Matteo Mattia Paolo Pietro Riccardo Roberto Salvatore Stefano Alejandro Carlos Diego\n"
        "Fernando Javier Jorge Jose Juan Manuel Miguel Pablo Rafael Sergio Joao Pedro Tiago Antoine Julien\n"
        "Nicolas Pierre Boris Tom Joe Piotr Tomasz Krzysztof Jakub Henrik Bernd Bruno Detlef Egon Ernst Fritz\n"
        "Gunther Hartmut\n";
}
